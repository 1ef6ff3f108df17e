// Whole transfers on a file descriptor for the cabinet writers: retried
// after an interruption or a short transfer, and on failure false with the
// system's reason in *error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cabbuild {

// At the descriptor's position.
bool WriteAll(int fd, const uint8_t* data, size_t size, std::string* error);
// At an offset, leaving the position alone.
bool WriteAllAt(int fd, uint64_t offset, const uint8_t* data, size_t size, std::string* error);
// At an offset; `shortText` is the error when the file ends first.
bool ReadAllAt(int fd, uint64_t offset, uint8_t* data, size_t size, std::string* error,
               const char* shortText);

}  // namespace cabbuild
