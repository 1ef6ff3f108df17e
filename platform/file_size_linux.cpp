/*
 * Reports a regular file's size by stat on the case-resolved path, following links; folders and
 * other kinds give false.
 */
#include <sys/stat.h>

#include "platform/file_size.h"
#include "platform/paths.h"

namespace platform {

bool GetFileSize(const std::string& path, uint64_t* size) {
    struct stat st;
    if (::stat(ResolveCase(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

}  // namespace platform
