// The memory and file callbacks handed to the engine.
#include <cerrno>

#include "cabclient/cab_extractor.h"
#include "cabclient/cabinet_source.h"
#include "platform/crt.h"
#include "platform/large_table.h"

namespace cabclient {

void* CabAlloc(uint32_t cb) {
    return platform::AllocateBlock(cb);
}
void CabFree(void* pv) {
    platform::FreeBlock(pv);
}

int CabOpen(const char* pszFile, int oflag, int pmode) {
    // The Quantum decoder asks for its spill file by the name "*". The
    // runtime refuses that name, so the updater fails such a request
    // instead of creating a file called "*" in the working folder.
    if (pszFile == nullptr || (pszFile[0] == '*' && pszFile[1] == '\0')) return -1;
    if (const CabinetSource& source = CurrentCabinetSource()) return source(pszFile);
    return platform::_open(pszFile, oflag, pmode);
}

uint32_t CabRead(int hf, void* pv, uint32_t cb) {
    return platform::_read(hf, pv, cb);
}
uint32_t CabWrite(int hf, const void* pv, uint32_t cb) {
    const uint32_t written = platform::_write(hf, pv, cb);
    // Kept so a caller can tell a full disk from a damaged cabinet.
    if (written != cb && g_pActiveExtractor != nullptr && g_pActiveExtractor->m_nWriteError == 0)
        g_pActiveExtractor->m_nWriteError = written == 0xFFFFFFFFu ? errno : ENOSPC;
    if (written != 0xFFFFFFFFu && g_pActiveExtractor != nullptr)
        g_pActiveExtractor->NoteBytesWritten(hf, pv, written);
    return written;
}
int CabClose(int hf) {
    return platform::_close(hf);
}
int32_t CabSeek(int hf, int32_t dist, int seektype) {
    return platform::_lseek(hf, dist, seektype);
}

}  // namespace cabclient
