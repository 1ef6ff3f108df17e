// The modal dialog and the application object (dialog.h).
#include "platform/dialog.h"

#include <cstdio>

#include "platform/crt.h"
#include "platform/fault.h"
#include "platform/process.h"

namespace platform {
namespace {
// The registered application object: set by CWinApp's constructor, read by AfxGetApp and
// RunApplication; a later CWinApp replaces an earlier one.
CWinApp* g_app = nullptr;
}  // namespace

void DDX_Text(CDataExchange* pDX, int controlId, std::string& value) {
    // Saving copies the control's text into the member, as OnOK does; loading copies the member
    // into the control, as OnInitDialog does. An unknown id reads as empty, and writing to it is
    // ignored.
    if (pDX->m_bSaveAndValidate)
        value = pDX->m_pDlgWnd->GetControlText(controlId);
    else
        pDX->m_pDlgWnd->SetControlText(controlId, value);
}

CDialog::CDialog(int templateId, std::string caption)
    : m_templateId(templateId), m_caption(std::move(caption)) {}

CDialog::~CDialog() = default;

int CDialog::DoModal() {
    // Reset on each call so the same dialog object can be run again; with no EndDialog call the
    // result stays IDCANCEL.
    m_ended = false;
    m_result = IDCANCEL;
    if (!OnInitDialog()) {
        // A dialog whose initialisation fails is not shown.
        if (!m_ended) EndDialog(IDCANCEL);
    }
    // DialogShown is reported only when OnInitDialog did not already end the dialog.
    if (!m_ended) ActiveFrontEnd().DialogShown(m_caption);
    while (!m_ended) {
        // Each pass gives the front end a fresh snapshot of the visible controls and handles one
        // action; the loop leaves only once some handler calls EndDialog.
        switch (ActiveFrontEnd().WaitForAction(View())) {
            case DialogAction::Confirm: {
                // Enter presses the first visible button.
                int button = -1;
                // m_order is the order controls were first added, so the first button the template
                // added wins; with no visible button, Confirm does nothing.
                for (int id : m_order) {
                    const Control& control = m_controls.at(id);
                    if (control.kind == ControlKind::Button && control.visible) {
                        button = id;
                        break;
                    }
                }
                if (button >= 0) OnCommand(button);
                break;
            }
            case DialogAction::About:
                // About runs the last system-menu item appended; with none, the action is ignored.
                if (m_systemMenu.empty()) break;
                OnSysCommand(m_systemMenu.back().id, 0);
                break;
            case DialogAction::Close:
                OnSysCommand(SC_CLOSE, 0);
                break;
        }
    }
    return m_result;
}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::OnOK() {
    if (UpdateData(true)) EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::OnCommand(int controlId) {
    if (controlId == IDOK)
        OnOK();
    else if (controlId == IDCANCEL)
        OnCancel();
}

void CDialog::OnSysCommand(uint32_t id, intptr_t) {
    // The low four bits are masked off, so 0xF061 still counts as SC_CLOSE.
    if ((id & 0xFFF0) == SC_CLOSE) OnCancel();
}

void CDialog::DoDataExchange(CDataExchange*) {}

bool CDialog::UpdateData(bool saveAndValidate) {
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    // Returns true whatever DoDataExchange did, so OnOK always ends the dialog with IDOK.
    return true;
}

void CDialog::EndDialog(int result) {
    m_ended = true;
    m_result = result;
}

void CDialog::AddControl(int id, ControlKind kind, const std::string& text) {
    // Adding an existing id replaces its control but keeps its first place in the order.
    if (m_controls.find(id) == m_controls.end()) m_order.push_back(id);
    // A status line starts empty: its template text is replaced before the
    // dialog is ever shown.
    m_controls[id] = Control{kind, kind == ControlKind::StatusText ? std::string() : text, true};
}

void CDialog::SetControlText(int id, const std::string& text) {
    auto it = m_controls.find(id);
    // Unknown ids and unchanged text are ignored, so StatusChanged fires only when a status line
    // really changes.
    if (it == m_controls.end() || it->second.text == text) return;
    it->second.text = text;
    if (it->second.kind == ControlKind::StatusText) ActiveFrontEnd().StatusChanged(text);
}

std::string CDialog::GetControlText(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? std::string() : it->second.text;
}

void CDialog::ShowControl(int id, bool visible) {
    auto it = m_controls.find(id);
    if (it != m_controls.end()) it->second.visible = visible;
}

bool CDialog::IsControlVisible(int id) const {
    auto it = m_controls.find(id);
    return it != m_controls.end() && it->second.visible;
}

void CDialog::AppendSystemMenuItem(uint32_t commandId, const std::string& text) {
    m_systemMenu.push_back({commandId, text});
}

DialogView CDialog::View() const {
    DialogView view;
    view.caption = m_caption;
    for (int id : m_order) {
        const Control& control = m_controls.at(id);
        if (!control.visible) continue;
        if (control.kind == ControlKind::Button) {
            // Only the first visible button becomes the confirm button, matching the one Confirm
            // presses; other buttons and empty texts don't appear in the view.
            if (!view.confirmVisible) {
                view.confirmVisible = true;
                view.confirmText = control.text;
            }
        } else if (!control.text.empty()) {
            view.lines.push_back(control.text);
        }
    }
    view.hasAbout = !m_systemMenu.empty();
    return view;
}

CWinApp::CWinApp() {
    g_app = this;
}
CWinApp::~CWinApp() {
    // The pointer is cleared only while it still points here, so destroying an older object
    // doesn't drop a newer one.
    if (g_app == this) g_app = nullptr;
}

CWinApp* AfxGetApp() {
    return g_app;
}

int RunApplication(int argc, char** argv) {
    // The standard descriptors are set up before anything can open a file, and fault injection and
    // the front end are configured before InitInstance, so its file operations are counted and its
    // dialogs reach that front end.
    EnsureStandardDescriptors();
    SetCommandLine(argc, argv);
    ArmFsFaultFromEnvironment();
    // A bad setting is only reported on stderr; the run goes on with whatever front end
    // ActiveFrontEnd gives.
    if (!ConfigureFrontEndFromEnvironment()) {
        std::fprintf(stderr, "%s: MG_UI or MG_UI_SCRIPT not understood; see platform/ui.h\n",
                     ProgramName().c_str());
    }
    if (g_app != nullptr) g_app->InitInstance();
    // Written after InitInstance returns, so it reflects every counted operation of the run.
    ActiveFrontEnd().Record({"fsops", {std::to_string(FsOpCount())}});
    // A crash or power cut just after a run that ended normally.
    if (CrashAtExitArmed()) CrashNow();
    // With no registered application the status is 0; InitInstance's return value is not used.
    return g_app != nullptr ? g_app->m_nExitCode : 0;
}

}  // namespace platform
