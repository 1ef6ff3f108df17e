#include "app/update_app.h"

#include "app/command_line.h"
#include "app/program_options.h"
#include "app/resources.h"
#include "app/run_guard.h"
#include "app/update_dlg.h"
#include "platform/ipc.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "update/process_values.h"

namespace {

// A cabinet name or installation folder that leaves the client's folder
// would let the run install into, or delete, arbitrary folders.
bool RejectEscapingField(const std::string& field) {
    if (StaysInside(field)) return false;
    platform::ShowMessageBox("命令行参数有误:" + field);
    if (g_nResultWndId != -1) SendResultToClient(g_nResultWndId, UPDATE_ERROR);
    return true;
}

}  // namespace

bool CUpdateApp::InitInstance() {
    m_nExitCode = kExitNotInstalled;  // until a run installs the update
    // Before anything else, a run that died is finished or undone, under the
    // run lock so that no other run is in the middle of it.
    platform::NamedMutex runLock = AcquireRunLock();
    const bool whole = runLock.IsHeld() && RecoverEarlierRun();

    if (!platform::SocketInit()) {
        platform::ShowMessageBox(LoadResourceString(IDP_SOCKETS_INIT_FAILED));
        return false;
    }

    const CaretFields fields = ParseCaretFields(platform::GetCommandLineArguments());
    const std::string moduleDir = platform::GetModuleDir();
    g_nResultWndId = ParseWindowNumber(fields.field[0]);
    g_strBlockingApp = fields.field[1];
    g_strCabinetPath = moduleDir + "DownTemp/" + platform::ToNativeSeparators(fields.field[2]);
    if (g_nResultWndId == -1) {
        g_strInstallDir = moduleDir;
    } else {
        g_strInstallDir = moduleDir + platform::ToNativeSeparators(fields.field[3]) + "/";
    }
    if (RejectEscapingField(fields.field[2])) return false;
    if (g_nResultWndId != -1 && RejectEscapingField(fields.field[3])) return false;

    if (g_nResultWndId != -1) {
        // Notify mode runs at once: another run, or an installation that
        // could not be made whole, means this one touches nothing.
        if (!whole) {
            SendResultToClient(g_nResultWndId, UPDATE_ERROR);
            return false;
        }
        m_runLock = std::move(runLock);
    }
    // Standalone mode takes the lock again when the user confirms.
    runLock.Close();
    RunMainDialog();
    return false;
}

void CUpdateApp::RunMainDialog() {
    CUpdateDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
}
