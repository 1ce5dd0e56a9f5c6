// uvo-console: the console's stand-in on one machine. Delivers the SPREAD
// lines that Forumwright appends to WorkDir/UVOC/Input.POF into the forum
// inboxes of the folders named on its command line (its own folder when none
// is named), or across machines through a NATS server; also the
// administrator's one-off requests (the stream, the server's logins).
#include <iostream>
#include <string>
#include <vector>

#include "console/Arguments.h"
#include "console/ExitCodes.h"
#include "console/QueueWatch.h"
#include "console/RelayLog.h"
#include "console/RelayStateWriter.h"
#include "console/ServedFolders.h"
#include "console/TimedLog.h"
#include "console/local/LocalRelay.h"
#include "console/nats/NatsRelay.h"
#include "console/nats/ServerLogins.h"
#include "storage/Declarations.h"

int main(int argc, char** argv) {
    using namespace forumwright;
    BlockStopSignals();
    Result<Arguments> arguments = ParseArguments({argv + 1, argv + argc}, SettingsFiles());
    if (!arguments.ok()) {
        // The usage follows what is wrong with the command line, not with a
        // settings file.
        std::cerr << "uvo-console: " << arguments.status().cause() << "\n"
                  << (arguments.status().refused() ? kUsageText : "");
        return kExitUsage;
    }
    if (!arguments->options) {
        std::cout << arguments->print;
        return kExitDone;
    }
    const Options& options = *arguments->options;
    if (!options.loginsFolder.empty()) {
        std::string made;
        Status status = MakeServerLogins(options.loginsFolder, options.machines, made);
        std::cout << made;
        if (status.ok()) return kExitDone;
        std::cerr << "uvo-console: " << status.cause() << "\n";
        return kExitUnusable;
    }
    TimedLog timed(std::cerr);
    RelayLog log(timed);
    if (options.createStream) {
        QueueWatch watch({});
        return CreateNatsStream(*options.nats, watch, log);
    }
    Declarations places = ResolveDeclarations();
    std::string queueFolder = ConsoleFolderIn(places.WorkDir);
    Result<OpenFile> queue = OpenQueueFolder(queueFolder);
    Result<std::vector<std::string>> named =
        queue.ok() ? ParticipantFolders(places.ProgramDir, options.folders) : queue.status();
    if (!named.ok()) {
        log.Line(named.status().cause());
        return named.status().taken() ? kExitAlreadyServed : kExitUnusable;
    }
    const std::vector<std::string>& folders = *named;
    std::string started = "started; serves " + places.QueueFile + " into";
    for (const std::string& folder : folders) started += " " + folder;
    if (options.nats) started += " as machine " + options.nats->machine;
    log.Line(started);
    QueueWatch watch(queueFolder);
    if (options.nats) {
        return RunNatsRelay(*options.nats, queueFolder, places.QueueFile, folders, watch, log);
    }
    // For the program, which tells by it why a send waits.
    RelayStateWriter record(queueFolder, log);
    record.Set(RelayState::Serving);
    int exitCode = RunLocalRelay(places.QueueFile, folders, options.once, watch, log);
    record.Set(RelayState::Stopped);
    return exitCode;
}
