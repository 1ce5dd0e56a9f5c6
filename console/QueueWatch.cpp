#include "console/QueueWatch.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "storage/RecordFile.h"

namespace forumwright {
namespace {

// Drains a non-blocking descriptor; true when anything was there.
bool Consume(int descriptor) {
    char buffer[4096];
    bool any = false;
    while (Retried([&] { return ::read(descriptor, buffer, sizeof buffer); }) > 0) any = true;
    return any;
}

}  // namespace

sigset_t BlockStopSignals() {
    sigset_t stopSignals;
    ::sigemptyset(&stopSignals);
    ::sigaddset(&stopSignals, SIGTERM);
    ::sigaddset(&stopSignals, SIGINT);
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}

QueueWatch::QueueWatch(const std::string& folder) {
    sigset_t stopSignals = BlockStopSignals();
    signals_ = OpenFile(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
    // Without a signalfd the signals must keep their default action.
    if (!signals_) ::sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
    changes_ = OpenFile(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    // A writer's close, not its writes: by then its entry is whole and its
    // lock released, so the relay neither wakes per write nor waits for the
    // lock. The relay's own mark overwrites close nothing and wake nothing.
    if (changes_ &&
        ::inotify_add_watch(changes_.Get(), folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        changes_ = OpenFile();
    }
}

QueueWatch::Wake QueueWatch::Wait(std::chrono::milliseconds timeout) {
    struct pollfd waiting[2] = {{signals_.Get(), POLLIN, 0}, {changes_.Get(), POLLIN, 0}};
    int ready = ::poll(waiting, 2, static_cast<int>(timeout.count()));
    if (StopRequested()) return Wake::Stop;
    if (ready > 0 && Consume(changes_.Get())) return Wake::Changed;
    return Wake::Timeout;
}

bool QueueWatch::StopRequested() {
    if (!stopped_ && signals_ && Consume(signals_.Get())) stopped_ = true;
    return stopped_;
}

}  // namespace forumwright
