// Where the cabinets that the engine opens come from.
//
// Normally the engine opens each cabinet of a set by its path. A caller that
// has already read and checked the cabinets can install a source that hands
// out descriptors on its own copies instead, so that the bytes unpacked are
// the bytes checked, whatever happens to the files by those names meanwhile.
#pragma once

#include <functional>
#include <string>

namespace cabclient {

// Returns a readable descriptor for the cabinet at `path` (each call a new
// one, with its own position), or -1 when the source has no such cabinet.
using CabinetSource = std::function<int(const std::string& path)>;

// Installs the source for every later cabinet opening; an empty function
// goes back to opening the files by name.
void SetCabinetSource(CabinetSource source);

// Installs a source for its lifetime, then puts the previous one back.
class ScopedCabinetSource {
  public:
    explicit ScopedCabinetSource(CabinetSource source);
    ~ScopedCabinetSource();
    ScopedCabinetSource(const ScopedCabinetSource&) = delete;
    ScopedCabinetSource& operator=(const ScopedCabinetSource&) = delete;

  private:
    CabinetSource previous_;
};

// The installed source, or an empty function.
const CabinetSource& CurrentCabinetSource();

}  // namespace cabclient
