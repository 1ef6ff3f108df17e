// Checking a signed package before it is unpacked.
//
// The package lies in DownTemp/, where any program of the user can replace it
// at any moment. Checking the file and then letting the engine open it again
// by name would unpack whatever lies there by then; so every cabinet is read
// exactly once, hashed and copied into a private file (one with no name) at
// the same time, and the engine reads those copies. The cost: the package is
// written once more, on the disk that holds DownTemp/, and that space is held
// until unpacking ends.
#include <cstring>
#include <string>

#include "cabclient/cabinet_source.h"
#include "cabclient/stored_name.h"
#include "cabsign/verify.h"
#include "fdi/fdi.h"
#include "platform/crt.h"
#include "platform/private_file.h"
#include "platform/ui.h"
#include "update/package_trust.h"
#include "update/process_values.h"
#include "update/update_steps.h"

namespace {

constexpr char kBadSignatureText[] = "更新包的签名无效,已拒绝安装!";

class PlatformSource : public cabsign::ByteSource {
  public:
    explicit PlatformSource(int fd) : m_fd(fd) {}
    ~PlatformSource() override { platform::_close(m_fd); }
    std::ptrdiff_t Read(void* buffer, size_t count) override {
        const auto asked = static_cast<uint32_t>(count > (1u << 30) ? (1u << 30) : count);
        const uint32_t n = platform::_read(m_fd, buffer, asked);
        return n == 0xFFFFFFFFu ? -1 : static_cast<std::ptrdiff_t>(n);
    }
    int64_t Size() override { return -1; }  // not needed for checking

  private:
    int m_fd;
};

class PlatformSink : public cabsign::ByteSink {
  public:
    explicit PlatformSink(int fd) : m_fd(fd) {}
    bool Write(const void* data, size_t count) override {
        const auto* p = static_cast<const uint8_t*>(data);
        while (count > 0) {
            const auto chunk = static_cast<uint32_t>(count > (1u << 30) ? (1u << 30) : count);
            const uint32_t n = platform::_write(m_fd, p, chunk);
            if (n == 0xFFFFFFFFu || n == 0) return false;
            p += n;
            count -= n;
        }
        return true;
    }
    bool WriteAt(uint64_t, const void*, size_t) override { return false; }

  private:
    int m_fd;
};

// Opens the cabinets of the package's set as the engine will name them, and
// gives each a private copy.
class PackageSetReader : public cabsign::SetReader {
  public:
    PackageSetReader(const std::string& firstPath, std::map<std::string, int>& copies)
        : m_firstPath(firstPath), m_copies(copies) {
        const size_t slash = firstPath.rfind('/');
        m_folder = slash == std::string::npos ? std::string() : firstPath.substr(0, slash + 1);
    }

    std::unique_ptr<cabsign::ByteSource> Open(unsigned position, const std::string& storedName,
                                              std::string& shownName, std::string& error) override {
        std::string path = m_firstPath;
        if (position > 0) {
            // The engine's client turns a stored next-cabinet name into a
            // plain file name this way; the copy must be found by that name.
            char name[FDI_NAME_BUFFER] = {};
            std::memcpy(name, storedName.data(), std::min(storedName.size(), sizeof name - 1));
            if (storedName.size() >= sizeof name ||
                !cabclient::PrepareNextCabinetName(name, sizeof name)) {
                error = "next cabinet name is not a plain file name";
                return nullptr;
            }
            path = m_folder + name;
        }
        shownName = path;
        if (m_copies.count(path) != 0) {
            error = path + ": named twice in its set";
            return nullptr;
        }
        const int fd = platform::_open(path.c_str(), platform::kO_RDONLY | platform::kO_BINARY, 0);
        if (fd == -1) {
            error = path + ": cannot be opened";
            return nullptr;
        }
        const int copy = platform::CreatePrivateFile(m_folder.empty() ? "." : m_folder);
        if (copy == -1) {
            platform::_close(fd);
            ioFailed = true;
            error = path + ": no room for a private copy";
            return nullptr;
        }
        m_copies[path] = copy;
        m_sink = std::make_unique<PlatformSink>(copy);
        return std::make_unique<PlatformSource>(fd);
    }

    cabsign::ByteSink* CopyFor(unsigned) override { return m_sink.get(); }

    bool ioFailed = false;

  private:
    std::string m_firstPath, m_folder;
    std::map<std::string, int>& m_copies;
    std::unique_ptr<PlatformSink> m_sink;
};

bool IsStandalone() {
    return g_nResultWndId == -1;
}

}  // namespace

PackageSignatureCheck::PackageSignatureCheck() = default;

PackageSignatureCheck::~PackageSignatureCheck() {
    m_source.reset();
    for (const auto& [path, fd] : m_copies) platform::_close(fd);
}

int PackageSignatureCheck::VerifyPackageSignature() {
    const TrustedKeys trust = LoadTrustedKeys();
    if (trust.state == TrustedKeys::State::NotConfigured) return UPDATE_OK;

    bool ioFailed = false;
    if (trust.state == TrustedKeys::State::Unusable) {
        m_reason =
            std::string(kTrustedKeysFileName) + " cannot be read or holds a line that is not a key";
    } else {
        PackageSetReader reader(g_strCabinetPath, m_copies);
        const cabsign::SetCheck check = cabsign::VerifySet(reader, trust.keys, true);
        ioFailed = reader.ioFailed || check.failedVerdict == cabsign::Verdict::CopyFailed ||
                   check.failedVerdict == cabsign::Verdict::ReadFailed;
        if (check.valid) {
            m_reason.clear();
            m_source =
                std::make_unique<cabclient::ScopedCabinetSource>([this](const std::string& path) {
                    const auto it = m_copies.find(path);
                    // Anything the checked set does not hold is not read at all.
                    return it == m_copies.end() ? -1
                                                : platform::ReopenPrivateFileForReading(it->second);
                });
            return UPDATE_OK;
        }
        m_reason = check.reason;
    }
    if (ioFailed) {
        // Not the package's fault: reported as any other failed unpacking.
        platform::ShowMessageBox("解压下载的文件失败【" + g_strCabinetPath +
                                 "】,请确认下载的文件是否正确!");
    } else if (IsStandalone()) {
        platform::ShowMessageBox(kBadSignatureText);
    }
    return UPDATE_ERROR;
}
