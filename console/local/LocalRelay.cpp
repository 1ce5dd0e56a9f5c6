#include "console/local/LocalRelay.h"

#include <chrono>

#include "console/ExitCodes.h"
#include "console/Relay.h"

namespace forumwright {
namespace {

// What inotify misses (a folder replaced under the watch) is seen this late.
constexpr std::chrono::milliseconds kFallbackPoll{1000};

}  // namespace

int RunLocalRelay(const std::string& queue, const std::vector<std::string>& folders, bool once,
                  QueueWatch& watch, StatusLog& log) {
    Relay relay(queue, folders, log);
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
        if (watch.Wait(kFallbackPoll) == QueueWatch::Wake::Stop) break;
    }
    log.Line("stopped; delivered " + std::to_string(moved[0]) + " entries, skipped " +
             std::to_string(moved[1]));
    return status;
}

}  // namespace forumwright
