/*
 * Makes file-system calls fail on demand. Each wrapper, named for the linker's --wrap convention
 * where callers of f reach __wrap_f and __real_f is the true call, asks Fail whether to fail and
 * otherwise calls through. ArmFaults resets a single global plan of mode, target call number,
 * errno and optional function filter. Fail counts the matching calls against that plan, and
 * DisarmFaults stops faulting and reports the count. In KillAtNth a hit raises SIGKILL instead of
 * returning an error.
 */
#include "tests/faults/FaultInjection.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace forumwright::testing {
namespace {

struct Faults {
    bool armed = false;
    FaultMode mode = FaultMode::Once;
    long nth = 0;
    int error = 0;
    long calls = 0;
    // When set, only calls of the function with this name are counted and can fail.
    const char* only = nullptr;
};

Faults faults;

// Counts the call of `function` and says whether it is to fail (errno then
// set).
bool Fail(const char* function) {
    // Calls left out by the filter are neither counted nor failed, so nth counts filtered calls
    // only.
    if (!faults.armed || (faults.only && std::strcmp(faults.only, function) != 0)) return false;
    long call = ++faults.calls;
    // Once and KillAtNth hit exactly the nth call: with nth 3, only the third counted call.
    bool hit = call == faults.nth;
    if (faults.mode == FaultMode::FromNthOn) {
        // FromNthOn fails every call from the nth on, except that EINTR stops after
        // kMaxInterruptions calls so a retry loop can end; with a limit of 3 and nth 2, calls 2 to
        // 4 fail.
        hit =
            call >= faults.nth && (faults.error != EINTR || call < faults.nth + kMaxInterruptions);
    }
    if (!hit) return false;
    // SIGKILL cannot be caught, so the process dies before the real call runs, leaving the files
    // as an abrupt crash would.
    if (faults.mode == FaultMode::KillAtNth) ::raise(SIGKILL);
    // errno is set just before -1 is returned, as a real failing call does.
    errno = faults.error;
    return true;
}

}  // namespace

void ArmFaults(FaultMode mode, long nth, int error, const char* only) {
    // The call count restarts at 0 with each arming.
    faults = {true, mode, nth, error, 0, only};
}

long DisarmFaults() {
    faults.armed = false;
    // The count lets a test learn how many calls an operation makes.
    return faults.calls;
}

const char* ErrorName(int error) {
    // Names only the errors the tests use; any other reads "another error".
    switch (error) {
        case EIO:
            return "EIO";
        case ENOSPC:
            return "ENOSPC";
        case EINTR:
            return "EINTR";
        case EDQUOT:
            return "EDQUOT";
        case EROFS:
            return "EROFS";
        default:
            return "another error";
    }
}

}  // namespace forumwright::testing

using forumwright::testing::Fail;

extern "C" {

int __real_open(const char* path, int flags, ...);
ssize_t __real_read(int descriptor, void* buffer, size_t count);
ssize_t __real_pread(int descriptor, void* buffer, size_t count, off_t offset);
ssize_t __real_write(int descriptor, const void* buffer, size_t count);
ssize_t __real_pwrite(int descriptor, const void* buffer, size_t count, off_t offset);
int __real_fsync(int descriptor);
int __real_fdatasync(int descriptor);
int __real_rename(const char* from, const char* to);
int __real_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags);
int __real_ftruncate(int descriptor, off_t length);
int __real_unlink(const char* path);
int __real_flock(int descriptor, int operation);
ssize_t __real_copy_file_range(int from, off64_t* fromOffset, int to, off64_t* toOffset,
                               size_t count, unsigned flags);
int __real_sync_file_range(int descriptor, off64_t offset, off64_t count, unsigned flags);

int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    // The mode argument exists only with O_CREAT or O_TMPFILE; O_TMPFILE shares bits with
    // O_DIRECTORY, hence the comparison against the whole mask. A mode_t passed through the
    // variadic list is read as unsigned.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, unsigned));
        va_end(arguments);
    }
    // The mode is always passed on; the real open ignores it when no file is created.
    return Fail("open") ? -1 : __real_open(path, flags, mode);
}

ssize_t __wrap_read(int descriptor, void* buffer, size_t count) {
    return Fail("read") ? -1 : __real_read(descriptor, buffer, count);
}

ssize_t __wrap_pread(int descriptor, void* buffer, size_t count, off_t offset) {
    return Fail("pread") ? -1 : __real_pread(descriptor, buffer, count, offset);
}

ssize_t __wrap_write(int descriptor, const void* buffer, size_t count) {
    return Fail("write") ? -1 : __real_write(descriptor, buffer, count);
}

ssize_t __wrap_pwrite(int descriptor, const void* buffer, size_t count, off_t offset) {
    return Fail("pwrite") ? -1 : __real_pwrite(descriptor, buffer, count, offset);
}

int __wrap_fsync(int descriptor) { return Fail("fsync") ? -1 : __real_fsync(descriptor); }

int __wrap_fdatasync(int descriptor) {
    return Fail("fdatasync") ? -1 : __real_fdatasync(descriptor);
}

int __wrap_rename(const char* from, const char* to) {
    return Fail("rename") ? -1 : __real_rename(from, to);
}

int __wrap_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return Fail("linkat") ? -1 : __real_linkat(fromFolder, from, toFolder, to, flags);
}

int __wrap_ftruncate(int descriptor, off_t length) {
    return Fail("ftruncate") ? -1 : __real_ftruncate(descriptor, length);
}

int __wrap_unlink(const char* path) { return Fail("unlink") ? -1 : __real_unlink(path); }

int __wrap_flock(int descriptor, int operation) {
    return Fail("flock") ? -1 : __real_flock(descriptor, operation);
}

ssize_t __wrap_copy_file_range(int from, off64_t* fromOffset, int to, off64_t* toOffset,
                               size_t count, unsigned flags) {
    return Fail("copy_file_range")
               ? -1
               : __real_copy_file_range(from, fromOffset, to, toOffset, count, flags);
}

int __wrap_sync_file_range(int descriptor, off64_t offset, off64_t count, unsigned flags) {
    return Fail("sync_file_range") ? -1 : __real_sync_file_range(descriptor, offset, count, flags);
}

}  // extern "C"
