// Makes the Nth file-system call of a test process fail, or kills the
// process there, to prove what the file operations leave behind.
//
// The seam is the linker's --wrap on the test executables that link
// FaultInjection.cpp (forumwright_wrap_io in CMake): every reference to
// open, read, pread, write, pwrite, fsync, fdatasync, rename, linkat,
// ftruncate, unlink, flock, copy_file_range and sync_file_range in the
// objects of that executable, the static core library's included, goes to
// a __wrap_ function here, which counts it and then fails it or calls the
// real one. The production code and the program are untouched. It was
// chosen over an LD_PRELOAD shim, which under AddressSanitizer must not
// come first in the library list and would count every call of the
// process, the test framework's and the sanitizer's included; and over a
// seam in the core, which would put test hooks into the program. Calls made
// inside shared libraries (libstdc++'s filesystem) are not counted.
//
// Not thread-safe: one operation under test at a time.
#pragma once

namespace forumwright::testing {

enum class FaultMode {
    Once,       // the Nth call fails; the ones after it run
    FromNthOn,  // the Nth call and every one after it fail
    KillAtNth,  // the process raises SIGKILL instead of making the Nth call
};

// Counts wrapped calls from 1 from now on and applies `mode` at the `nth`,
// failing with `error` (an errno value); with `only`, counts the calls of
// that function alone ("copy_file_range"). Under FromNthOn an EINTR stops
// after kMaxInterruptions calls, as a burst of signals does: retrying on
// EINTR is the right answer to it, and a burst without end would only hang.
void ArmFaults(FaultMode mode, long nth, int error = 0, const char* only = nullptr);

inline constexpr long kMaxInterruptions = 20;

// Stops counting and failing; gives the number of wrapped calls made since
// ArmFaults.
long DisarmFaults();

// The error's name for messages: "EIO", "ENOSPC", "EINTR".
const char* ErrorName(int error);

}  // namespace forumwright::testing
