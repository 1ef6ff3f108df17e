// Reading Update.keys beside the program.
#include <cerrno>
#include <string>

#include "cabsign/keys.h"
#include "platform/crt.h"
#include "platform/process.h"
#include "update/package_trust.h"

namespace {
// A key line is about 72 bytes; this leaves room for hundreds with comments.
constexpr uint32_t kMaxKeysFileSize = 64 * 1024;
}  // namespace

TrustedKeys LoadTrustedKeys() {
    TrustedKeys trust;
    const std::string path = platform::GetModuleDir() + kTrustedKeysFileName;
    const int fd = platform::_open(path.c_str(), platform::kO_RDONLY | platform::kO_BINARY, 0);
    if (fd == -1) {
        // Only a file that is really not there switches the checks off; one
        // that can't be read leaves them on, with nothing trusted.
        if (errno != ENOENT) trust.state = TrustedKeys::State::Unusable;
        return trust;
    }
    std::string text(kMaxKeysFileSize + 1, '\0');
    uint32_t used = 0;
    for (;;) {
        const uint32_t n = platform::_read(fd, text.data() + used, kMaxKeysFileSize + 1 - used);
        if (n == 0xFFFFFFFFu) {
            platform::_close(fd);
            trust.state = TrustedKeys::State::Unusable;
            return trust;
        }
        if (n == 0 || (used += n) > kMaxKeysFileSize) break;
    }
    platform::_close(fd);
    text.resize(used);
    if (used > kMaxKeysFileSize || !cabsign::ParseTrustedKeys(text, trust.keys, nullptr)) {
        trust.state = TrustedKeys::State::Unusable;
        trust.keys.clear();
        return trust;
    }
    trust.state =
        trust.keys.empty() ? TrustedKeys::State::NotConfigured : TrustedKeys::State::Configured;
    return trust;
}
