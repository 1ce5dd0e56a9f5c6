/*
 * Stores the relay's state as four keyed lines, "state", "pid", "since" and "server", replaced
 * whole on each write and parsed back strictly in that order. RelayRuns then judges from a read
 * record whether that process still runs.
 */
#include "storage/RelayStateRecord.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iterator>
#include <sstream>
#include <utility>

#include "storage/RecordFile.h"

namespace forumwright {
namespace {

// A record is a few short lines; anything longer is not one.
constexpr std::size_t kMaxRecord = 4096;

// Indexed by RelayState's value both ways, so the enum's order must match this list.
constexpr const char* kStateWords[] = {"serving", "connected", "waiting", "stopped"};

std::optional<RelayState> StateOf(const std::string& word) {
    for (int state = 0; state < static_cast<int>(std::size(kStateWords)); ++state) {
        if (word == kStateWords[state]) return static_cast<RelayState>(state);
    }
    return std::nullopt;
}

}  // namespace

RelayStateRecord CurrentRelayState(RelayState state, std::string server) {
    return {state, static_cast<long>(::getpid()), static_cast<std::int64_t>(std::time(nullptr)),
            std::move(server)};
}

Status WriteRelayState(const std::string& folder, const RelayStateRecord& status) {
    std::ostringstream record;
    record << "state " << kStateWords[static_cast<int>(status.state)] << "\npid " << status.pid
           << "\nsince " << status.since << "\nserver " << status.server << "\n";
    // Advice, not a record to recover from: a power cut may take it.
    return ReplaceRecord(folder + "/" + kRelayStatusName, record.str(), Lasts::Kill, 0644);
}

std::optional<RelayStateRecord> ReadRelayState(const std::string& folder) {
    Result<std::string> read = ReadRecord(folder + "/" + kRelayStatusName, kMaxRecord);
    // A read of exactly kMaxRecord bytes may have been cut short, so it is refused rather than
    // parsed.
    if (!read.ok() || read->empty() || read->size() == kMaxRecord) return std::nullopt;
    std::istringstream lines(*read);
    std::string key, state;
    RelayStateRecord status;
    // Each key must come in order; a missing key or a non-numeric value fails the stream and with
    // it the record.
    if (!(lines >> key >> state) || key != "state" || !(lines >> key >> status.pid) ||
        key != "pid" || !(lines >> key >> status.since) || key != "since" || !(lines >> key) ||
        key != "server") {
        return std::nullopt;
    }
    std::optional<RelayState> known = StateOf(state);
    if (!known || status.pid <= 0) return std::nullopt;
    status.state = *known;
    // Skips the one space after "server" so the rest of the line, inner spaces included, becomes
    // the server; "server \n" gives an empty one.
    lines.ignore(1);
    std::getline(lines, status.server);
    return status;
}

bool RelayRuns(const RelayStateRecord& status) {
    // Signal 0 only probes; EPERM means the pid exists under another user, so it still counts as
    // running.
    return status.state != RelayState::Stopped &&
           (::kill(static_cast<pid_t>(status.pid), 0) == 0 || errno == EPERM);
}

}  // namespace forumwright
