/*
 * Applies a finished output file's stored DOS date and time and its read-only bit through its open
 * descriptor; the time is set only when the DOS stamp converts, and each outcome is reported
 * separately.
 */
#include "cabclient/file_finish.h"

#include <ctime>

#include "cabclient/dos_time.h"
#include "fdi/fdi.h"
#include "platform/file_stamp.h"

namespace cabclient {

FinishResult FinishOutputFile(int fd, uint16_t dosDate, uint16_t dosTime, uint16_t attribs,
                              bool runAfterExtract) {
    FinishResult result;
    std::time_t when = 0;
    if (DosDateTimeToUnix(dosDate, dosTime, when))
        result.timeSet = platform::SetFileTimeOfHandle(fd, when);
    result.attributesSet = platform::SetNewFileAccessOfHandle(
        fd, ((attribs & kKeptAttributes) & _A_RDONLY) != 0, runAfterExtract);
    return result;
}

}  // namespace cabclient
