// Which members of a cabinet the command line names. A pattern matches a
// stored name by shell rules (*, ?, [...]) with '\' and '/' taken as the same
// separator, so "pkg/*.txt" matches "pkg\a.txt"; a pattern naming a folder
// takes everything below it. No patterns: every member.
#pragma once

#include <string>
#include <vector>

namespace cabtool {

class MemberFilter {
  public:
    explicit MemberFilter(std::vector<std::string> patterns);

    // name: the stored name in UTF-8. Marks the patterns that match it.
    bool Selects(const std::string& name);
    // Patterns that matched no member so far.
    std::vector<std::string> Unmatched() const;

  private:
    std::vector<std::string> m_patterns;  // with '/' separators
    std::vector<std::string> m_given;     // as typed, for messages
    std::vector<bool> m_matched;
};

}  // namespace cabtool
