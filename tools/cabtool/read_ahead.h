// Reads of a cabinet through a buffer per handle. The engine asks for each
// data block in two small reads (its header, then its bytes), about 6,700
// system calls for a 27 MB cabinet; read 128 KB at a time they took a
// fifth of the time (17 ms against 3.5 ms here), a twentieth of a whole
// "cabtool test" of an LZX cabinet.
//
// Only handles opened by path for reading alone are buffered: a handle that
// is also written (the Quantum spill file) must see its own writes.
#pragma once

#include <cstdint>

namespace cabtool::read_ahead {

inline constexpr uint32_t kBufferBytes = 128 * 1024;

// Buffers the reads of fd, open for reading at offset 0, until Forget.
// A tracked handle must be closed through ToolClose (which forgets it):
// otherwise a later handle given the same number would find its buffer.
void Track(int fd);
void Forget(int fd);

// The read and seek callbacks' work for a tracked handle, with the same
// results (0xFFFFFFFF and -1 on failure); false for a handle not tracked.
bool Read(int fd, void* pv, uint32_t cb, uint32_t* result);
bool Seek(int fd, int32_t dist, int origin, int32_t* result);

}  // namespace cabtool::read_ahead
