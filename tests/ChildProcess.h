// Helpers for tests that need real processes: a forked child that can be
// killed or waited for with a time limit, and the sandboxing a child may do
// to itself (a private mount namespace, a small tmpfs, an unprivileged user)
// without touching the machine the tests run on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace forumwright::testing {

// A forked child running `body`, then _exit(0); _exit(1) when body throws.
// The destructor kills and reaps a child that is still running, so that no
// test leaves a process behind.
class ChildProcess {
  public:
    explicit ChildProcess(const std::function<void()>& body);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // Waits at most `limit` for the child to end and gives its wait status;
    // -1 when it did not end in time (it is then killed).
    int Wait(std::chrono::milliseconds limit);
    // SIGKILL, then reap.
    void Kill();

  private:
    pid_t pid_ = -1;
};

// A run of the program as the relay sees it: a child that holds `folder`
// as the program does (LockFolder) until End() kills it; made once the
// lock is held (throws std::runtime_error when it is not within 10 s).
class FolderHolder {
  public:
    explicit FolderHolder(const std::string& folder);
    void End() { child_.Kill(); }
    pid_t Pid() const { return child_.Pid(); }

  private:
    ChildProcess child_;
};

// Thrown by a child's body when the machine does not allow what the test
// needs (for example an unprivileged container that refuses unshare).
struct ChildSkipped : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a child reported: `skipped` with a reason, or a failure message
// (empty when the child found nothing wrong).
struct ChildOutcome {
    bool skipped = false;
    std::string message;
};

// Runs `body` in a child process and returns what it reports: the text it
// returns (empty for success), the reason of a ChildSkipped, the message of
// any other exception, or a note that it crashed or ran past `limit`.
ChildOutcome RunInChild(const std::function<std::string()>& body,
                        std::chrono::milliseconds limit = std::chrono::seconds(60));

// In a child: gives it a mount namespace of its own, so that what it
// mounts vanishes with it. Throws ChildSkipped where that is not allowed.
void EnterPrivateMountNamespace();

// In a child inside its own mount namespace: mounts a fresh tmpfs of
// `bytes` over `folder`. Throws ChildSkipped where that is not allowed.
void MountTmpfs(const std::string& folder, std::size_t bytes, bool readOnly = false);

// Leaves a file system mounted in the test's own mount namespace.
struct Unmount {
    std::string folder;
    ~Unmount();
};

// In a child inside its own mount namespace: makes `target` show `source`.
void BindMount(const std::string& source, const std::string& target);

// In a child run as root: becomes user and group 65534 ("nobody"), so that
// file permissions apply; any other user is left as it is.
void BecomeNobody();
constexpr unsigned kNobody = 65534;

// This process's count `name` ("rchar:" for bytes read, "wchar:" for bytes
// written) from /proc/self/io; -1 where the kernel does not keep it.
long long IoCount(const std::string& name);

// Fills the file system holding `folder` until a write fails, through a
// file named "filler" there.
void FillFileSystem(const std::string& folder);

}  // namespace forumwright::testing
