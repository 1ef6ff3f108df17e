// Fault injection for the file system: stands in for nothing on Windows; it
// exists so tests can make any single file-system operation fail, or end the
// process at any of them as a kill or a power cut would.
//
// Every file-system operation of the platform layer (the C-runtime stand-ins
// of crt.h, the file operations of files.h and the flushes of durability.h)
// counts as one operation, in call order, starting at 1. A test can ask for
// the n-th operation to fail: that operation then does nothing and reports
// failure the way the real call would (errno = EIO, -1 / false /
// INVALID_FILE_ATTRIBUTES).
//
// A test can also ask for the process to end at the start of the n-th
// operation, before it does anything: as a kill would, with no destructor,
// no atexit handler and no buffered output written, exit status
// kCrashExitStatus. With a power cut armed (below), the tree it watches is
// first put back to what a disk would hold after losing power at that
// instant.
//
// Across exec: at start-up the environment arms the same injections (see
// ArmFsFaultFromEnvironment) in programs that turned the test knobs on
// (test_knobs.h), so a test can run the real binary. The program writes the
// number of operations it performed into its record file (see ui.h, record
// kind "fsops") before it ends normally.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Exit status of a simulated crash (that of a shell's report of a kill).
inline constexpr int kCrashExitStatus = 137;

// Called by the platform layer at the start of each file-system operation.
// Returns false when this operation is the one that must fail (errno is then
// set to EIO). Does not return when this operation is the crash point.
bool CountFsOp();

// Makes the n-th operation from now on fail (1 = the next one) with the
// given errno (EIO by default; ENOSPC stands in for a full disk); 0 disarms.
// Resets the operation count (so arm a failure before a crash).
void FailFsOpAt(uint64_t n, int error = 5 /* EIO */);

// Ends the process at the start of the n-th operation from now (1 = the
// next one); 0 disarms. Keeps the operation count.
void CrashAtFsOp(uint64_t n);

// Ends the process the same way when the program reaches its normal end
// (RunApplication), after the "fsops" record: a crash or power cut right
// after a run that finished.
void CrashAtExit(bool armed);
bool CrashAtExitArmed();

// Ends the process now, as the armed crash point does.
[[noreturn]] void CrashNow();

// Number of operations counted since start-up or the last FailFsOpAt /
// ResetFsOpCount.
uint64_t FsOpCount();
void ResetFsOpCount();

// Power-loss simulation. At arming, everything below the root is taken as
// durable. Afterwards a file's bytes, permission bits and attribute record
// become durable only when FlushFile succeeds on it, and a folder's entries
// (name -> file) only when FlushFolder / FlushFolderFd succeeds on it; a
// folder created since arming has no durable entries until it is flushed
// itself, and a file has no durable bytes until it is flushed. At the crash
// the tree below the root is rebuilt from the folders reachable from the
// root's entries, as the mode chooses:
//   kAllLost    unflushed entries and unflushed bytes are all lost;
//   kKeepData   every file keeps the bytes it had at the crash, unflushed
//               entries are lost (names created, renamed or removed since
//               their folder's last flush);
//   kKeepNames  every folder keeps the entries it had at the crash,
//               unflushed bytes are lost (a file never flushed is empty);
//   kRandom     each folder and each file, chosen by the seed, either keeps
//               its state at the crash or falls back to its durable one.
// Files and folders are told apart by identity (not name), so a rename is
// durable exactly when the folders involved were flushed after it.
enum class PowerLossMode { kOff, kAllLost, kKeepData, kKeepNames, kRandom };

// Arms the simulation for the tree below root (taking its current state as
// durable). False when root can't be read (nothing is armed then).
bool ArmPowerLoss(PowerLossMode mode, const std::string& root, uint64_t seed = 0);
void DisarmPowerLoss();
bool PowerLossArmed();

// Rewrites the tree below the armed root to what survives a power cut now;
// CrashNow does this before ending the process. False when not armed or when
// the tree could not be rewritten completely.
bool SimulatePowerCut();

// Reads the environment; called once at start-up (safe to call again):
//   MG_FAIL_FS_OP=N        the N-th operation fails
//   MG_CRASH_FS_OP=N|end   the process ends at the N-th operation (or at its
//                          normal end)
//   MG_POWER_LOSS=all|keep-data|keep-names|random:SEED with
//   MG_POWER_LOSS_ROOT=DIR the crash is a power cut for the tree below DIR
void ArmFsFaultFromEnvironment();

}  // namespace platform
