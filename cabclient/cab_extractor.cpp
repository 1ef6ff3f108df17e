#include "cabclient/cab_extractor.h"

#include <vector>

#include "cabclient/file_finish.h"
#include "cabclient/stored_name.h"

namespace cabclient {

CCabExtractor* g_pActiveExtractor = nullptr;
std::string g_szExtractDir;

CCabExtractor::CCabExtractor() { g_szExtractDir.clear(); }

CCabExtractor::~CCabExtractor() = default;

namespace {

// The cabinet path split at its last separator: the folder keeps the
// separator, a path without one is all name.
void SplitCabinetPath(const std::string& path, std::string& folder, std::string& name) {
    const size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// *created gets the path below the destination of a file the tree created.
intptr_t OnCopyFile(OutputTree& output, PFDINOTIFICATION pfdin, CopyFileEvent& event,
                    std::string& clientError, std::string* created) {
    std::vector<std::string> components;
    const NameError nameError = ParseStoredName(pfdin->psz1, pfdin->attribs, components);
    if (nameError != NameError::None) {
        // Never written anywhere: a name that could leave the destination
        // ends the whole extraction.
        clientError = std::string("refusing stored name \"") + pfdin->psz1 + "\": " +
                      NameErrorText(nameError);
        return -1;
    }
    const std::string outputPath = output.OutputPath(components);
    intptr_t handle = 0;
    bool extract = true;
    event.Fire(outputPath, pfdin->cb, &handle, &extract);
    if (!extract) return handle;
    handle = output.CreateFile(components, clientError, created);
    return handle;
}

intptr_t OnCloseFileInfo(OutputTree& output, PFDINOTIFICATION pfdin, CloseFileInfoEvent& event) {
    std::vector<std::string> components;
    ParseStoredName(pfdin->psz1, pfdin->attribs, components);
    const std::string outputPath = output.OutputPath(components);
    bool finish = true;
    intptr_t answer = 1;
    int* hf = &pfdin->hf;
    event.Fire(outputPath, hf, pfdin->date, pfdin->time, pfdin->attribs, pfdin->iFolder, pfdin,
               &finish, &answer);
    if (finish) {
        // Times and attributes go through the descriptor the file was
        // written with; failures there keep the file as it is.
        FinishOutputFile(*hf, pfdin->date, pfdin->time, pfdin->attribs, pfdin->cb == 1);
        CabClose(*hf);
    }
    return answer;
}

}  // namespace

intptr_t HandleNotification(CCabExtractor& self, FDINOTIFICATIONTYPE fdint,
                            PFDINOTIFICATION pfdin) {
    intptr_t answer = 0;
    switch (fdint) {
        case fdintCABINET_INFO:
            self.m_evCabinetInfo.Fire(pfdin->psz1, pfdin->psz2, pfdin->psz3, pfdin->setID,
                                      pfdin->iCabinet, &answer);
            return answer;
        case fdintPARTIAL_FILE:
            self.m_evPartialFile.Fire(pfdin->psz1, pfdin->psz2, pfdin->psz3, &answer);
            return answer;
        case fdintCOPY_FILE: {
            if (!self.m_output) self.m_output = std::make_unique<OutputTree>(g_szExtractDir);
            std::string created;
            answer = OnCopyFile(*self.m_output, pfdin, self.m_evCopyFile, self.m_strClientError,
                                &created);
            // A handle a listener chose is not one of the tree's files.
            if (self.m_recordDigests && answer > 0 && !created.empty())
                self.m_openOutputs.insert_or_assign(static_cast<int>(answer),
                                                    CCabExtractor::OpenOutput{created, {}});
            return answer;
        }
        case fdintCLOSE_FILE_INFO: {
            if (!self.m_output) self.m_output = std::make_unique<OutputTree>(g_szExtractDir);
            const int hf = pfdin->hf;
            answer = OnCloseFileInfo(*self.m_output, pfdin, self.m_evCloseFileInfo);
            self.FinishDigest(hf);
            return answer;
        }
        case fdintNEXT_CABINET:
            // A repeated notification reports that the previous attempt
            // failed (fdie): retrying the same name can only fail again.
            if (pfdin->fdie != FDIERROR_NONE) answer = -1;
            else if (!PrepareNextCabinetName(pfdin->psz1, FDI_NAME_BUFFER)) answer = -1;
            self.m_evNextCabinet.Fire(pfdin->psz1, pfdin->psz2, pfdin->psz3, &answer);
            return answer;
        case fdintENUMERATE:
            self.m_evEnumerate.Fire(pfdin, &pfdin->iFolder, &answer);
            return answer;
    }
    return 0;
}

intptr_t CabNotify(FDINOTIFICATIONTYPE fdint, PFDINOTIFICATION pfdin) {
    if (g_pActiveExtractor == nullptr || pfdin == nullptr) return -1;
    const intptr_t answer = HandleNotification(*g_pActiveExtractor, fdint, pfdin);
    if (fdint == fdintCLOSE_FILE_INFO && answer != -1) g_pActiveExtractor->NoteFileFinished();
    return answer;
}

namespace {

// The survey walk: counts what the file list offers and extracts nothing
// (a file answered with 0 is skipped without decoding). The first cabinet's
// list is enough for a total, so it does not follow a set.
intptr_t SurveyNotify(FDINOTIFICATIONTYPE fdint, PFDINOTIFICATION pfdin) {
    auto* total = static_cast<ExtractProgress*>(pfdin->pv);
    if (fdint == fdintCOPY_FILE) {
        ++total->filesTotal;
        total->bytesTotal += static_cast<uint32_t>(pfdin->cb);
    }
    return fdint == fdintNEXT_CABINET ? -1 : 0;
}

ExtractProgress SurveyCabinet(const std::string& folder, const std::string& name) {
    ExtractProgress total;
    ERF erf{};  // a failed survey only leaves the totals short
    HFDI hfdi = FDICreate(CabAlloc, CabFree, CabOpen, CabRead, CabWrite, CabClose, CabSeek,
                          cpu80386, &erf);
    if (hfdi == nullptr) return total;
    FDICopy(hfdi, name.c_str(), folder.c_str(), 0, SurveyNotify, nullptr, &total);
    FDIDestroy(hfdi);
    return total;
}

}  // namespace

void CCabExtractor::NoteBytesWritten(int hf, const void* pv, uint32_t cb) {
    if (const auto open = m_openOutputs.find(hf); open != m_openOutputs.end())
        open->second.digest.Add(pv, cb);
    m_progress.bytesDone += cb;
    if (m_onProgress) m_onProgress(m_progress);
}

void CCabExtractor::FinishDigest(int hf) {
    const auto open = m_openOutputs.find(hf);
    if (open == m_openOutputs.end()) return;
    // A name written twice holds what was written last.
    m_digests.insert_or_assign(open->second.below, open->second.digest.Finish());
    m_openOutputs.erase(open);
}

void CCabExtractor::NoteFileFinished() {
    ++m_progress.filesDone;
    if (m_onProgress) m_onProgress(m_progress);
}

bool CCabExtractor::Extract(std::string cabinetPath, const std::string& destination) {
    g_pActiveExtractor = this;
    m_strClientError.clear();
    m_nWriteError = 0;
    m_digests.clear();
    m_openOutputs.clear();
    HFDI hfdi = FDICreate(CabAlloc, CabFree, CabOpen, CabRead, CabWrite, CabClose, CabSeek,
                          cpu80386, &m_erfExtract);
    if (hfdi == nullptr) return false;

    const int hf = CabOpen(cabinetPath.c_str(), FDI_O_BINARY | FDI_O_SEQUENTIAL, 0);
    if (hf == -1) {
        FDIDestroy(hfdi);
        return false;
    }
    FDICABINETINFO info{};
    if (!FDIIsCabinet(hfdi, hf, &info)) {
        CabClose(hf);
        FDIDestroy(hfdi);
        return false;
    }
    CabClose(hf);

    std::string folder, name;
    SplitCabinetPath(cabinetPath, folder, name);
    g_szExtractDir = destination;
    m_output.reset();  // created at the first file, so a failure before creates nothing
    m_progress = {};
    if (m_onProgress) {
        m_progress = SurveyCabinet(folder, name);
        m_onProgress(m_progress);
    }
    const bool copied = FDICopy(hfdi, name.c_str(), folder.c_str(), 0, CabNotify, nullptr, nullptr);
    m_output.reset();
    m_openOutputs.clear();
    if (!copied) {
        FDIDestroy(hfdi);
        return false;
    }
    return FDIDestroy(hfdi) != 0;
}

}  // namespace cabclient
