// uvo-console: the console's stand-in on one machine. Delivers the SPREAD
// lines that Forumwright appends to WorkDir/UVOC/Input.POF into the forum
// inboxes of the folders named on its command line (its own folder when none
// is named).
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "console/NatsRelay.h"
#include "console/QueueWatch.h"
#include "console/Relay.h"
#include "console/Setup.h"
#include "storage/Declarations.h"

namespace {

// Exit codes.
constexpr int kDone = 0;           // stopped by SIGTERM or SIGINT, or --once drained the queue
constexpr int kStuck = 1;          // --once: the queue could not be taken or an entry marked done
constexpr int kUsage = 2;          // unknown option
constexpr int kUnusable = 3;       // a folder it cannot use
constexpr int kAlreadyServed = 4;  // another uvo-console serves the queue
// 5, kServerRefused: the NATS server refused the login, the certificate, the
// stream or the consumer (NatsRelay.h).

constexpr std::chrono::milliseconds kFallbackPoll{1000};

}  // namespace

int main(int argc, char** argv) {
    using namespace forumwright;
    std::optional<Options> options = ParseArguments({argv + 1, argv + argc});
    if (!options) {
        std::cerr << "usage: uvo-console [--once] [FOLDER...]\n"
                     "       uvo-console --server URL --machine NAME [--forum NAME]... [--ca FILE]"
                     " [--credentials FILE] [--replicas 1-5] [FOLDER...]\n";
        return kUsage;
    }
    Places places = ResolvePlaces();
    std::string queueFolder = ConsoleFolderIn(places.WorkDir);
    QueueFolder queue = OpenQueueFolder(queueFolder);
    std::string error = queue.error;
    std::vector<std::string> folders;
    if (error.empty()) folders = ParticipantFolders(places.ProgramDir, options->folders, error);
    if (!error.empty()) {
        std::cerr << "uvo-console: " << error << "\n";
        return queue.taken ? kAlreadyServed : kUnusable;
    }

    QueueWatch watch(queueFolder);
    if (options->nats) {
        StatusLog log(std::cerr);
        return RunNatsRelay(*options->nats, queueFolder, places.QueueFile, folders, watch, log);
    }
    Relay relay(places.QueueFile, folders, std::cerr);
    while (!watch.StopRequested()) {
        Step step = relay.Next();
        if (step == Step::Delivered || step == Step::Skipped) continue;
        if (options->once) return step == Step::Idle ? kDone : kStuck;
        if (watch.Wait(kFallbackPoll) == QueueWatch::Wake::Stop) break;
    }
    return kDone;
}
