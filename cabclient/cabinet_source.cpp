#include "cabclient/cabinet_source.h"

#include <utility>

namespace cabclient {
namespace {
// One extraction runs at a time (the engine's callbacks carry no user value),
// so one process-wide source serves them.
CabinetSource& Installed() {
    static CabinetSource source;
    return source;
}
}  // namespace

void SetCabinetSource(CabinetSource source) {
    Installed() = std::move(source);
}

const CabinetSource& CurrentCabinetSource() {
    return Installed();
}

ScopedCabinetSource::ScopedCabinetSource(CabinetSource source) : previous_(Installed()) {
    Installed() = std::move(source);
}

ScopedCabinetSource::~ScopedCabinetSource() {
    Installed() = std::move(previous_);
}

}  // namespace cabclient
