// Step 6 of an update run, after the commit: start the registration of the
// installed files that the manifest marks, without waiting for it, then
// remove the backups, the package (every cabinet of its set) and the folder
// it was unpacked into, and last the journal.

#include <string>

#include "platform/crt.h"
#include "platform/process.h"
#include "platform/text.h"
#include "update/file_ops.h"
#include "update/file_table.h"
#include "update/process_values.h"
#include "update/update_steps.h"

namespace {

// A file registers itself when its path ends in ".exe" (any case) or holds
// no '.' at all; anything else is a server library for regsvr32.
bool IsSelfRegistering(const std::string& path) {
    const size_t dot = path.rfind('.');
    return dot == std::string::npos || platform::AsciiLower(path.substr(dot + 1)) == "exe";
}

}  // namespace

bool StartRegistration(const std::string& fullPath, const std::string& systemDir) {
    const size_t slash = fullPath.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string folder = slash == 0 ? "/" : fullPath.substr(0, slash);
    const std::string name = fullPath.substr(slash + 1);
    // The registration runs in the file's folder and names it without one.
    if (platform::_chdir(folder.c_str()) != 0) return false;
    if (IsSelfRegistering(fullPath)) {
        platform::StartProcess(name, " /Regserver", "", true);
    } else {
        platform::StartProcess(systemDir + "/regsvr32.exe", " /s " + name, "", true);
    }
    return true;
}

int CUpdateSteps::RegisterAndCleanUp() {
    if (!m_transaction || !m_transaction->committed()) return UPDATE_ERROR;
    bool registered = true;
    const std::string systemDir = m_szSystemDir;
    m_transaction->Register([&](const std::string& path) {
        if (registered) registered = StartRegistration(path, systemDir);
    });
    // The new installation is in place whatever happens here. When a
    // registration could not start, the download stays for a look at it.
    m_transaction->Finish(!registered);
    m_transaction.reset();
    return registered ? UPDATE_OK : UPDATE_ERROR;
}
