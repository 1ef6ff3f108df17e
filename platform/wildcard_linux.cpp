// Linux side of wildcard.h: the C library's fnmatch, with no flag but the
// one that keeps '\' an ordinary byte. The program never sets a locale, so
// it compares bytes.
#include <fnmatch.h>

#include "platform/wildcard.h"

namespace platform {

bool WildcardMatch(const std::string& pattern, const std::string& name) {
    return ::fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE) == 0;
}

}  // namespace platform
