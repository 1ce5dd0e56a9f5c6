// uvo-console: the console's stand-in on one machine. Delivers the SPREAD
// lines that Forumwright appends to WorkDir/UVOC/Input.POF into the forum
// inboxes of the folders named on its command line (its own folder when none
// is named).
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "console/Arguments.h"
#include "console/ExitCodes.h"
#include "console/NatsRelay.h"
#include "console/QueueWatch.h"
#include "console/Relay.h"
#include "console/Setup.h"
#include "console/TimedLog.h"
#include "storage/Declarations.h"

namespace {

constexpr std::chrono::milliseconds kFallbackPoll{1000};

}  // namespace

int main(int argc, char** argv) {
    using namespace forumwright;
    Arguments arguments = ParseArguments({argv + 1, argv + argc}, SettingsFiles());
    if (!arguments.print.empty()) {
        std::cout << arguments.print;
        return kExitDone;
    }
    if (!arguments.options) {
        std::cerr << "uvo-console: " << arguments.error << "\n"
                  << (arguments.usage ? kUsageText : "");
        return kExitUsage;
    }
    const Options& options = *arguments.options;
    if (options.createStream) {
        QueueWatch watch({});
        StatusLog natsLog(std::cerr);
        return CreateNatsStream(*options.nats, watch, natsLog);
    }
    Places places = ResolvePlaces();
    std::string queueFolder = ConsoleFolderIn(places.WorkDir);
    QueueFolder queue = OpenQueueFolder(queueFolder);
    std::string error = queue.error;
    std::vector<std::string> folders;
    if (error.empty()) folders = ParticipantFolders(places.ProgramDir, options.folders, error);
    TimedLog log(std::cerr);
    if (!error.empty()) {
        log << "uvo-console: " << error << "\n";
        return queue.taken ? kExitAlreadyServed : kExitUnusable;
    }
    log << "uvo-console: started; serves " << places.QueueFile << " into";
    for (const std::string& folder : folders) log << " " << folder;
    log << "\n";

    QueueWatch watch(queueFolder);
    if (options.nats) {
        StatusLog natsLog(std::cerr);
        return RunNatsRelay(*options.nats, queueFolder, places.QueueFile, folders, watch, natsLog);
    }
    Relay relay(places.QueueFile, folders, log);
    int moved[2] = {0, 0};  // delivered, skipped
    int status = kExitDone;
    while (!watch.StopRequested()) {
        Step step = relay.Next();
        if (step == Step::Delivered || step == Step::Skipped) {
            ++moved[step == Step::Delivered ? 0 : 1];
            continue;
        }
        if (options.once) {
            status = step == Step::Idle ? kExitDone : kExitStuck;
            break;
        }
        // A kept entry is tried again at its time, not at each send.
        auto pause = step == Step::Waiting ? relay.RetryIn() : kFallbackPoll;
        if (watch.Wait(pause) == QueueWatch::Wake::Stop) break;
    }
    log << "uvo-console: stopped; delivered " << moved[0] << " entries, skipped " << moved[1];
    if (std::string waiting = relay.Waiting(); !waiting.empty()) {
        log << "; still waiting: " << waiting << ", kept for the next start";
    }
    log << "\n";
    return status;
}
