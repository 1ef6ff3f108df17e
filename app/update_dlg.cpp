/*
 * Drives one update run from the main dialog. In notify mode OnInitDialog calls OnOK at once. In
 * standalone mode the user presses Confirm, which takes the client mutex and the run lock and
 * recovers any earlier run before it calls OnOK. OnOK runs the steps, turns the result into the
 * exit status, and then either sends it to the client window or shows it and restarts the client.
 */
#include "app/update_dlg.h"

#include "app/about_dlg.h"
#include "app/program_options.h"
#include "app/resources.h"
#include "app/run_guard.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "update/package_trust.h"
#include "update/process_values.h"

namespace {
// g_nResultWndId comes from the first caret field, which InitInstance parses before the dialog
// exists.
bool IsStandalone() {
    return g_nResultWndId == -1;
}
}  // namespace

CUpdateDlg::CUpdateDlg()
    : CDialog(IDD_UPDATE_DIALOG, "Lumo对战平台更新程序"), m_hIcon(IDR_MAINFRAME) {
    AddControl(IDC_STATUS, platform::ControlKind::StatusText,
               "安装程序需要更新Lumo对战平台，请您先关闭Lumo对战平台");
    AddControl(IDC_CONFIRM, platform::ControlKind::Button, "确认");
    m_strStatus.clear();
}

CUpdateDlg::~CUpdateDlg() = default;

void CUpdateDlg::DoDataExchange(platform::CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    platform::DDX_Text(pDX, IDC_STATUS, m_strStatus);
}

bool CUpdateDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    const std::string aboutText = LoadResourceString(IDS_ABOUTBOX);
    if (!aboutText.empty()) AppendSystemMenuItem(IDM_ABOUTBOX, aboutText);

    m_szInstallDir = g_strInstallDir;
    // Removes the trailing '/' that InitInstance appends, so "/opt/c/pkg/" becomes "/opt/c/pkg".
    if (!m_szInstallDir.empty() && m_szInstallDir.back() == '/') m_szInstallDir.pop_back();
    m_szSystemDir = platform::GetSystemDirectory();

    if (!IsStandalone()) {
        OnOK();  // the whole run happens before the dialog is ever shown
        return true;
    }
    m_szClientExe = platform::GetModuleDir() + kClientExeName;
    m_strStatus = "安装程序需要更新大厅，请您先关闭Lumo对战平台";
    UpdateData(false);
    return true;
}

void CUpdateDlg::OnCommand(int controlId) {
    if (controlId == IDC_CONFIRM)
        OnConfirm();
    else
        CDialog::OnCommand(controlId);
}

void CUpdateDlg::OnSysCommand(uint32_t id, intptr_t lParam) {
    // The low four bits of a system command id are masked off before it is compared.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
    } else {
        CDialog::OnSysCommand(id, lParam);
    }
}

void CUpdateDlg::OnConfirm() {
    bool alreadyExists = false;
    platform::NamedMutex mutex = platform::CreateNamedMutex(kUpdateMutexName, &alreadyExists);
    // The name already exists while the client runs; the dialog stays open so the user can close
    // the client and press Confirm again.
    if (alreadyExists) {
        platform::ShowMessageBox("请先关闭大厅才能进行自动安装！");
        return;
    }
    // One run at a time, and never over an unfinished one.
    platform::NamedMutex runLock = AcquireRunLock();
    // RecoverEarlierRun shows its own message on failure, so only a lock timeout needs one here.
    if (!runLock.IsHeld() || !RecoverEarlierRun()) {
        if (!runLock.IsHeld()) platform::ShowMessageBox("请先关闭大厅才能进行自动安装！");
        return;
    }
    // The handles move into members only on success; on any early return above, the locals release
    // them when the method returns.
    m_mutex = std::move(mutex);
    m_runLock = std::move(runLock);
    // Hiding Confirm keeps the run from being started twice.
    ShowControl(IDC_CONFIRM, false);
    m_strStatus = "开始升级Lumo对战平台，请稍候...";
    UpdateData(false);
    OnOK();
}

void CUpdateDlg::OnOK() {
    const int result = RunUpdateSteps();
    // The exit status tells a script or installer what the window message
    // tells the client.
    if (platform::CWinApp* app = platform::AfxGetApp()) {
        // UPDATE_OK maps to status 0, and any other result maps to 1.
        app->m_nExitCode = result == UPDATE_OK ? kExitInstalled : kExitNotInstalled;
    }
    if (!IsStandalone()) {
        SendResultToClient(g_nResultWndId, result);
    } else if (result == UPDATE_OK) {
        m_strStatus = "对战平台升级成功,正在调入...";
        UpdateData(false);
        // The pause lets the success text show before the client starts.
        platform::Sleep(500);
        platform::StartProcess(m_szClientExe, "", "", false);
    } else {
        m_strStatus = "Lumo对战平台升级失败！";
        UpdateData(false);
    }
    CDialog::OnOK();
}

int CUpdateDlg::RunUpdateSteps() {
    int r = UnpackPackage();
    // Each step returns 0 on success; the first nonzero value becomes the run's result, and no
    // later step runs.
    if (r != 0) return r;
    r = LocatePackageRoot();
    if (r != 0) {
        platform::ShowMessageBox("下载的文件有误!");
        return r;
    }
    r = LoadManifest();
    if (r != 0) return r;
    r = BackupTargets();
    if (r != 0) return r;
    r = InstallFiles();
    if (r != 0) return r;
    RecordInstalledVersion(m_manifest);  // the install is committed here
    // A failure here is reported as failure even though the new version is already recorded.
    return RegisterAndCleanUp();
}
