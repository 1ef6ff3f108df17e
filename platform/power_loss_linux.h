// Hooks of the power-loss simulator (fault.h) for the Linux flushes: what a
// successful flush made durable is recorded here. They cost nothing while no
// power cut is armed.
#pragma once

namespace platform::detail {

// The file (or folder) open on fd was flushed: its current bytes, permission
// bits and attribute record (for a folder: its entries) are now durable.
void NoteFlushed(int fd);

}  // namespace platform::detail
