// A look at a package before it is unpacked: what it will take on disk and
// which cabinet files make up its set (all of them are removed after a
// successful install).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PackageSurvey {
    uint64_t unpackedBytes = 0;  // the sizes the cabinets declare, summed
    uint64_t fileCount = 0;
    std::vector<std::string> cabinets;  // full paths, the first one first
};

// Walks the whole set without writing anything. False when the cabinet
// can't be read as one.
bool SurveyPackage(const std::string& cabinetPath, PackageSurvey& survey);
