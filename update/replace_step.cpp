// Steps 4 and 5 of an update run: the two-phase install. BackupTargets plans
// the install, writes the journal, stages every new file beside its target
// and moves the old files aside; InstallFiles puts the new files in place
// and commits. Any failure before the commit takes the installation back to
// exactly what it was (install_transaction.h).
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui.h"
#include "update/file_table.h"
#include "update/package_trust.h"
#include "update/process_values.h"
#include "update/run_progress.h"
#include "update/run_texts.h"
#include "update/update_steps.h"

namespace {

// With a signed package, each source gets the digest of what the unpacking
// wrote under its name (none for a file it did not write).
std::vector<install::FileRequest> RequestsFromTable(const CUpdateSteps& steps, int count) {
    const FileTable& table = GetFileTable();
    std::vector<install::FileRequest> requests;
    for (int k = 0; k < count; ++k) {
        install::FileRequest request{table.source[k].FullPath, table.target[k].FullPath};
        request.checked = steps.m_checkUnpacked;
        if (request.checked) {
            if (const cabsign::ContentDigest* digest = steps.UnpackedDigest(request.source))
                request.unpacked = *digest;
        }
        requests.push_back(std::move(request));
    }
    return requests;
}

std::vector<std::string> RegistrationsFromTable(int count) {
    const FileTable& table = GetFileTable();
    std::vector<std::string> paths;
    for (int k = 0; k < count; ++k)
        if (table.target[k].RegFlag != 0) paths.push_back(table.target[k].FullPath);
    return paths;
}

}  // namespace

// Shows why a phase failed, naming the entry concerned.
void CUpdateSteps::ReportInstallFailure(const install::Failure& failure) {
    const FileTable& table = GetFileTable();
    const size_t k = failure.request < static_cast<size_t>(m_nFileCount) ? failure.request : 0;
    const std::string& source = table.source[k].FullPath;
    const std::string& target = table.target[k].FullPath;
    if (failure.error == ENOSPC) {
        platform::ShowMessageBox(texts::DiskFullWhileInstalling(target));
        return;
    }
    switch (failure.kind) {
        case install::FailureKind::Blocked:
        case install::FailureKind::MoveFailed:
            platform::ShowMessageBox(texts::CannotUpdate(target, g_strBlockingApp));
            break;
        case install::FailureKind::JournalFailed:
            platform::ShowMessageBox(texts::CannotUpdate(
                m_strClientDir + "/" + journal::kJournalName, g_strBlockingApp));
            break;
        default:
            platform::ShowMessageBox(texts::CopyFailed(source, target));
            break;
    }
}

// Undoes the run after a failure; says so when the old installation could
// not be put back completely (the journal then stays, and the next start of
// the program tries again).
int CUpdateSteps::AbandonInstall() {
    ReportInstallFailure(m_transaction->failure());
    if (!m_transaction->Undo()) platform::ShowMessageBox(texts::kRestoreFailed);
    m_transaction.reset();
    return UPDATE_ERROR;
}

int CUpdateSteps::BackupTargets() {
    std::vector<std::string> package = m_packageCabinets;
    if (package.empty()) package.push_back(g_strCabinetPath);
    m_transaction = std::make_unique<install::Transaction>(m_strClientDir);
    if (!m_transaction->Plan(RequestsFromTable(*this, m_nFileCount),
                             RegistrationsFromTable(m_nFileCount), package, g_strInstallDir)) {
        return AbandonInstall();  // nothing has changed yet
    }
    m_transaction->SetVersionToRecord(VersionToRecord(m_manifest));
    if (!m_transaction->Begin() || !m_transaction->Stage() || !m_transaction->MoveOldAside())
        return AbandonInstall();
    return UPDATE_OK;
}

int CUpdateSteps::InstallFiles() {
    if (!m_transaction) return UPDATE_ERROR;
    if (!m_transaction->PlaceNew() || !m_transaction->Commit()) return AbandonInstall();
    CompleteInstallProgress();
    return UPDATE_OK;
}
