#include "app/run_guard.h"

#include <string>

#include "app/names.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "update/file_ops.h"
#include "update/install_transaction.h"
#include "update/package_trust.h"
#include "update/run_texts.h"

platform::NamedMutex AcquireRunLock() {
    return platform::WaitForNamedMutex(kRunLockName, kRunLockWaitMs);
}

bool RecoverEarlierRun() {
    std::string clientDir = platform::GetModuleDir();
    while (clientDir.size() > 1 && clientDir.back() == '/') clientDir.pop_back();
    const std::string systemDir = platform::GetSystemDirectory();
    const install::RecoveryOutcome outcome = install::RecoverUnfinishedRun(
        clientDir, [&](const std::string& path) { StartRegistration(path, systemDir); },
        RecordInstalledVersionText);
    if (outcome != install::RecoveryOutcome::Failed) return true;
    platform::ShowMessageBox(texts::kRestoreFailed);
    return false;
}

void SendResultToClient(int windowNumber, int result) {
    if (auto window = platform::FindWindowByTitle(ResultWindowTitle(windowNumber))) {
        platform::SendWindowMessage(*window, platform::WM_UPDATE_RESULT,
                                    static_cast<uint32_t>(result), 0);
    }
}
