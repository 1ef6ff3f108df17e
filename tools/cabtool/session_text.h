// Texts that list, test and extract share: engine error descriptions and
// stored names shown in UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace cabtool {

// "corrupt cabinet" etc. for an FDIERROR code.
const char* FdiErrorText(int code);

// The stored name in UTF-8 for display; bytes that don't convert are shown
// as \xNN.
std::string DisplayName(const char* stored, uint16_t attribs);

// The cabinet path split at its last '/': the folder keeps the separator.
void SplitPath(const std::string& path, std::string& folder, std::string& name);

}  // namespace cabtool
