#include "console/local/LocalRelay.h"

#include <chrono>

#include "console/ExitCodes.h"
#include "console/local/InboxRelay.h"

namespace forumwright {
namespace {

// What inotify misses (a folder replaced under the watch) is seen this late.
constexpr std::chrono::milliseconds kFallbackPoll{1000};

}  // namespace

int RunLocalRelay(const std::string& queue, const std::vector<std::string>& folders, bool once,
                  QueueWatch& watch, RelayLog& log) {
    InboxRelay relay(queue, folders, log);
    int moved[2] = {0, 0};  // delivered, skipped
    int status = kExitDone;
    while (!watch.StopRequested()) {
        Step step = relay.Next();
        if (step == Step::Delivered || step == Step::Skipped) {
            ++moved[step == Step::Delivered ? 0 : 1];
            continue;
        }
        if (once) {
            status = step == Step::Idle ? kExitDone : kExitStuck;
            break;
        }
        // A kept entry is tried again at its time, not at each send.
        auto pause = step == Step::Waiting ? relay.RetryIn() : kFallbackPoll;
        if (watch.Wait(pause) == QueueWatch::Wake::Stop) break;
    }
    std::string stopped = "stopped; delivered " + std::to_string(moved[0]) + " entries, skipped " +
                          std::to_string(moved[1]);
    if (std::string waiting = relay.Waiting(); !waiting.empty()) {
        stopped += "; still waiting: " + waiting + ", kept for the next start";
    }
    log.Line(stopped);
    return status;
}

}  // namespace forumwright
