#include "update/update_steps.h"

#include <ctime>

#include "platform/process.h"

namespace {

std::string WithoutTrailingSeparator(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

// The journal and DownTemp/ live in the program's own folder.
CUpdateSteps::CUpdateSteps()
    : m_tStart(static_cast<uint32_t>(std::time(nullptr))),
      m_strClientDir(WithoutTrailingSeparator(platform::GetModuleDir())) {}

// The manifest's buffers live as long as the dialog.
CUpdateSteps::~CUpdateSteps() {
    m_manifest.Clear();
}
