#include "update/package_survey.h"

#include <cstring>
#include <memory>

#include "cabclient/cab_extractor.h"
#include "cabclient/stored_name.h"

namespace {

// Counts each file and skips it: nothing is written.
class CountAndSkip : public cabclient::CopyFileEvent::Listener {
  public:
    explicit CountAndSkip(PackageSurvey& survey) : m_survey(survey) {}
    void Invoke(const std::string&, int32_t size, intptr_t* handle, bool* extract) override {
        m_survey.unpackedBytes += static_cast<uint32_t>(size);
        ++m_survey.fileCount;
        *handle = 0;
        *extract = false;
    }

  private:
    PackageSurvey& m_survey;
};

// Each cabinet's header names the next one of the set, looked for in the
// first one's folder, as the extraction does.
class CollectNextCabinet : public cabclient::CabinetInfoEvent::Listener {
  public:
    CollectNextCabinet(PackageSurvey& survey, std::string folder)
        : m_survey(survey), m_folder(std::move(folder)) {}
    void Invoke(const char* next, const char*, const char*, uint16_t, uint16_t,
                intptr_t*) override {
        if (next == nullptr || *next == '\0') return;
        char name[FDI_NAME_BUFFER] = {};
        std::strncpy(name, next, sizeof name - 1);
        if (!cabclient::PrepareNextCabinetName(name, sizeof name)) return;
        const std::string path = m_folder + name;
        for (const std::string& known : m_survey.cabinets)
            if (known == path) return;
        m_survey.cabinets.push_back(path);
    }

  private:
    PackageSurvey& m_survey;
    std::string m_folder;
};

}  // namespace

bool SurveyPackage(const std::string& cabinetPath, PackageSurvey& survey) {
    survey = PackageSurvey();
    survey.cabinets.push_back(cabinetPath);
    const size_t slash = cabinetPath.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : cabinetPath.substr(0, slash + 1);
    cabclient::CCabExtractor walker;
    walker.m_evCopyFile.Attach(std::make_unique<CountAndSkip>(survey));
    walker.m_evCabinetInfo.Attach(std::make_unique<CollectNextCabinet>(survey, folder));
    // Nothing is written, so the destination is never created.
    return walker.Extract(cabinetPath, cabinetPath + ".survey-unused");
}
