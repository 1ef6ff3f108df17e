/*
 * Matches stored member names against command-line wildcard patterns after turning every backslash
 * into a slash, so one pattern works with either separator. Selects tries each pattern and records
 * every one that matched, so Unmatched can later report the rest as typed.
 */
#include "tools/cabtool/member_filter.h"

#include "platform/wildcard.h"

namespace cabtool {
namespace {

std::string ForwardSlashes(std::string text) {
    for (char& c : text)
        if (c == '\\') c = '/';
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The whole name, or one of the folders it lies in.
bool Matches(const std::string& pattern, const std::string& path) {
    if (platform::WildcardMatch(pattern, path)) return true;
    // For "a/b/c.txt" this tries "a", then "a/b"; the whole path was already tried above.
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        if (platform::WildcardMatch(pattern, path.substr(0, slash))) return true;
    return false;
}

}  // namespace

MemberFilter::MemberFilter(std::vector<std::string> patterns)
    : m_given(std::move(patterns)), m_matched(m_given.size(), false) {
    // A backslash is a separator here, never an escape: stored names
    // use it between folders.
    for (const std::string& pattern : m_given) m_patterns.push_back(ForwardSlashes(pattern));
}

bool MemberFilter::Selects(const std::string& name) {
    if (m_patterns.empty()) return true;
    const std::string path = ForwardSlashes(name);
    bool selected = false;
    // No early exit: every pattern that matches is marked, not just the first.
    for (size_t i = 0; i < m_patterns.size(); ++i) {
        if (Matches(m_patterns[i], path)) {
            m_matched[i] = true;
            selected = true;
        }
    }
    return selected;
}

std::vector<std::string> MemberFilter::Unmatched() const {
    std::vector<std::string> unmatched;
    for (size_t i = 0; i < m_given.size(); ++i)
        if (!m_matched[i]) unmatched.push_back(m_given[i]);
    return unmatched;
}

}  // namespace cabtool
