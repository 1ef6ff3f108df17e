#include "app/run_guard.h"

#include <string>
#include <vector>

#include "app/names.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "update/file_ops.h"
#include "update/install_transaction.h"
#include "update/package_trust.h"
#include "update/run_texts.h"

platform::NamedMutex AcquireRunLock() {
    return platform::WaitForNamedMutex(kRunLockName, kRunLockWaitMs);
}

namespace {

// Folders that unpacking leaves in DownTemp/ ("<cabinet>.Folder") when the
// process dies while unpacking: no journal names them yet, and with no run in
// progress (the caller holds the run lock) none of them is in use.
void RemoveStaleExtractionFolders(const std::string& clientDir) {
    const platform::Folder client = platform::Folder::OpenTrusted(clientDir);
    const platform::Folder downTemp =
        client.IsOpen() ? client.OpenChild("DownTemp") : platform::Folder();
    std::vector<std::string> names;
    if (!downTemp.IsOpen() || !downTemp.ListNames(names)) return;
    constexpr char kSuffix[] = ".Folder";
    for (const std::string& name : names) {
        if (name.size() <= sizeof kSuffix - 1 ||
            name.compare(name.size() - (sizeof kSuffix - 1), std::string::npos, kSuffix) != 0 ||
            downTemp.KindOf(name) != platform::EntryKind::Folder) {
            continue;
        }
        downTemp.DeleteTree(name);  // through the open folder: a link swapped in is never followed
    }
}

}  // namespace

bool RecoverEarlierRun() {
    std::string clientDir = platform::GetModuleDir();
    while (clientDir.size() > 1 && clientDir.back() == '/') clientDir.pop_back();
    const std::string systemDir = platform::GetSystemDirectory();
    const install::RecoveryOutcome outcome = install::RecoverUnfinishedRun(
        clientDir, [&](const std::string& path) { StartRegistration(path, systemDir); },
        RecordInstalledVersionText);
    if (outcome != install::RecoveryOutcome::Failed) {
        RemoveStaleExtractionFolders(clientDir);
        return true;
    }
    platform::ShowMessageBox(texts::kRestoreFailed);
    return false;
}

void SendResultToClient(int windowNumber, int result) {
    if (auto window = platform::FindWindowByTitle(ResultWindowTitle(windowNumber))) {
        platform::SendWindowMessage(*window, platform::WM_UPDATE_RESULT,
                                    static_cast<uint32_t>(result), 0);
    }
}
