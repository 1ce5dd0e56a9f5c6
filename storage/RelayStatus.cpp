/*
 * Writes and reads the relay's four-line state record in a queue folder, and tells from a record
 * whether the relay it names still runs. The writer builds the whole text first, puts it in a
 * freshly created scratch file and renames that over the record, so a reader sees either the old
 * record or the new one. The reader takes one bounded read of a regular file and parses the keys
 * strictly in order. kStateWords maps each RelayState by its position, and both the writer and
 * StateOf depend on that order.
 */
#include "storage/RelayStatus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <sstream>
#include <utility>

#include "storage/FileLock.h"

namespace forumwright {
namespace {

// A record is a few short lines; anything longer is not one.
constexpr std::size_t kMaxRecord = 4096;

// Indexed by the RelayState value, so its order must follow the enum's, from Serving at 0 to
// Stopped at 3.
constexpr const char* kStateWords[] = {"serving", "connected", "waiting", "stopped"};

// Reads errno, so it must be called before any other call can change errno.
std::string Failure(const char* operation, const std::string& path) {
    return std::string("cannot ") + operation + " " + path + ": " + std::strerror(errno);
}

std::optional<RelayState> StateOf(const std::string& word) {
    for (int state = 0; state < static_cast<int>(std::size(kStateWords)); ++state) {
        if (word == kStateWords[state]) return static_cast<RelayState>(state);
    }
    return std::nullopt;
}

}  // namespace

RelayStatus CurrentStatus(RelayState state, std::string server) {
    return {state, static_cast<long>(::getpid()), static_cast<std::int64_t>(std::time(nullptr)),
            std::move(server)};
}

std::string WriteRelayStatus(const std::string& folder, const RelayStatus& status) {
    std::ostringstream record;
    record << "state " << kStateWords[static_cast<int>(status.state)] << "\npid " << status.pid
           << "\nsince " << status.since << "\nserver " << status.server << "\n";
    std::string text = record.str();
    std::string path = folder + "/" + kRelayStatusName;
    std::string scratch = path + ".new";
    // Only the relay that holds the folder writes here; a scratch file left
    // by one that was killed, or put there by anyone, is replaced.
    if (::unlink(scratch.c_str()) != 0 && errno != ENOENT) return Failure("remove", scratch);
    // O_EXCL with O_NOFOLLOW makes the open fail rather than open anything already at the scratch
    // name, a link included, so only the file just created is written.
    OpenFile file(
        ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file) return Failure("create", scratch);
    bool written =
        ::write(file.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The result of close is checked because a write error can surface only at close. On any
    // failure the scratch file is removed and the record is left as it was.
    if (!written || ::close(file.Release()) != 0 || ::rename(scratch.c_str(), path.c_str()) != 0) {
        // A short write is reported as "write", and a failed close or rename as "replace". Failure
        // reads errno before the unlink below can change it.
        std::string error = Failure(written ? "replace" : "write", path);
        ::unlink(scratch.c_str());
        return error;
    }
    return {};
}

std::optional<RelayStatus> ReadRelayStatus(const std::string& folder) {
    std::string path = folder + "/" + kRelayStatusName;
    OpenFile file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened;
    if (!file || ::fstat(file.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return std::nullopt;
    char buffer[kMaxRecord];
    ssize_t length = ::read(file.Get(), buffer, sizeof buffer);
    // A read that fills the whole buffer means a file of at least kMaxRecord bytes, which is not a
    // record. An empty file or a failed read also gives nothing.
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof buffer) return std::nullopt;
    std::istringstream lines(std::string(buffer, static_cast<std::size_t>(length)));
    std::string key, state;
    RelayStatus status;
    // Keys are matched in the fixed order state, pid, since, server. Text that is not a number for
    // pid or since fails the extraction, and so fails the read.
    if (!(lines >> key >> state) || key != "state" || !(lines >> key >> status.pid) ||
        key != "pid" || !(lines >> key >> status.since) || key != "since" || !(lines >> key) ||
        key != "server") {
        return std::nullopt;
    }
    std::optional<RelayState> known = StateOf(state);
    if (!known || status.pid <= 0) return std::nullopt;
    status.state = *known;
    // Skips the single space after "server", so the rest of the line, which may be empty, becomes
    // the server exactly as written.
    lines.ignore(1);
    std::getline(lines, status.server);
    return status;
}

bool RelayRuns(const RelayStatus& status) {
    // kill with signal 0 only checks that the process exists. EPERM means it exists but may not be
    // signalled by this process, so the relay still counts as running.
    return status.state != RelayState::Stopped &&
           (::kill(static_cast<pid_t>(status.pid), 0) == 0 || errno == EPERM);
}

}  // namespace forumwright
