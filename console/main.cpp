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
#include "console/TimedLog.h"
#include "storage/Declarations.h"
#include "storage/RelayStatus.h"

namespace {

// Exit codes.
constexpr int kDone = 0;           // stopped by SIGTERM or SIGINT, or --once drained the queue
constexpr int kStuck = 1;          // --once: the queue could not be taken or an entry marked done
constexpr int kUsageError = 2;     // unknown option
constexpr int kUnusable = 3;       // a folder it cannot use
constexpr int kAlreadyServed = 4;  // another uvo-console serves the queue
// 5, kServerRefused (NatsRelay.h): the NATS server refused the login, the
// certificate, the stream or the consumer.

constexpr std::chrono::milliseconds kFallbackPoll{1000};

constexpr char kUsage[] =
    "usage: uvo-console [--once] [FOLDER...]\n"
    "       uvo-console --server URL --machine NAME [--forum NAME]... [--ca FILE]"
    " [--credentials FILE] [--replicas 1-5] [FOLDER...]\n";
constexpr char kHelp[] =
    "Delivers each SPREAD line that Forumwright appends to WorkDir/UVOC/Input.POF\n"
    "as one entry into the forum's inbox in every FOLDER (its own folder when none\n"
    "is named). WorkDir is $UVO, else $TEMP, else $TMP, else its own folder.\n"
    "  --once  deliver what is queued, then exit\n"
    "With --server it takes part in forums across machines through a NATS\n"
    "JetStream server: it publishes every SPREAD line of the queue, and delivers\n"
    "into the FOLDERs every message of a forum they follow (an inbox of the forum\n"
    "is there, or --forum names it). --machine names this machine (letters,\n"
    "digits, - and _; one name per machine). The login comes from\n"
    "UVO_NATS_USER and UVO_NATS_PASSWORD, or from a --credentials file of two\n"
    "lines (user, password) that only its owner can read. --ca FILE: TLS with\n"
    "that CA, the server's host name checked. --replicas: copies of the stream\n"
    "when this relay creates it.\n"
    "Exit codes: 0 stopped or drained, 1 stuck on the queue (--once), 2 usage,\n"
    "3 a folder it cannot use, 4 another uvo-console serves the queue,\n"
    "5 the server refused the login, the certificate, the stream or the consumer.\n";

// --help and --version stand alone; anything else is the relay's own.
bool Informs(const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return false;
    if (arguments[0] == "--help") std::cout << kUsage << kHelp;
    if (arguments[0] == "--version") std::cout << "uvo-console " FORUMWRIGHT_VERSION "\n";
    return arguments[0] == "--help" || arguments[0] == "--version";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace forumwright;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (Informs(arguments)) return kDone;
    std::optional<Options> options = ParseArguments(arguments);
    if (!options) {
        std::cerr << kUsage;
        return kUsageError;
    }
    Places places = ResolvePlaces();
    std::string queueFolder = ConsoleFolderIn(places.WorkDir);
    QueueFolder queue = OpenQueueFolder(queueFolder);
    std::string error = queue.error;
    std::vector<std::string> folders;
    if (error.empty()) folders = ParticipantFolders(places.ProgramDir, options->folders, error);
    TimedLog log(std::cerr);
    if (!error.empty()) {
        log << "uvo-console: " << error << "\n";
        return queue.taken ? kAlreadyServed : kUnusable;
    }
    log << "uvo-console: started; serves " << places.QueueFile << " into";
    for (const std::string& folder : folders) log << " " << folder;
    log << "\n";

    QueueWatch watch(queueFolder);
    if (options->nats) {
        StatusLog natsLog(std::cerr);
        return RunNatsRelay(*options->nats, queueFolder, places.QueueFile, folders, watch, natsLog);
    }
    // For the program, which tells by it why a send waits.
    auto tellStatus = [&](RelayState state) {
        if (std::string failure = WriteRelayStatus(queueFolder, CurrentStatus(state));
            !failure.empty()) {
            log << "uvo-console: " << failure << "\n";
        }
    };
    tellStatus(RelayState::Serving);
    Relay relay(places.QueueFile, folders, log);
    int moved[2] = {0, 0};  // delivered, skipped
    int status = kDone;
    while (!watch.StopRequested()) {
        Step step = relay.Next();
        if (step == Step::Delivered || step == Step::Skipped) {
            ++moved[step == Step::Delivered ? 0 : 1];
            continue;
        }
        if (options->once) {
            status = step == Step::Idle ? kDone : kStuck;
            break;
        }
        if (watch.Wait(kFallbackPoll) == QueueWatch::Wake::Stop) break;
    }
    tellStatus(RelayState::Stopped);
    log << "uvo-console: stopped; delivered " << moved[0] << " entries, skipped " << moved[1]
        << "\n";
    return status;
}
