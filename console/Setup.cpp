#include "console/Setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "console/Subjects.h"
#include "storage/OwnFolder.h"

namespace forumwright {
namespace {

std::string CannotUse(const std::string& folder, const std::string& why) {
    return "cannot use folder " + folder + ": " + why;
}

// The field of `nats` that the option `name` sets, or null for no such
// option. --forum adds to a list and is handled apart.
std::string* NatsField(NatsOptions& nats, const std::string& name) {
    if (name == "--server") return &nats.server;
    if (name == "--machine") return &nats.machine;
    if (name == "--ca") return &nats.caFile;
    if (name == "--credentials") return &nats.credentialsFile;
    return nullptr;
}

// 1 to 5 copies: JetStream's own limit.
bool ParseReplicas(const std::string& text, int& replicas) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), replicas);
    return error == std::errc() && end == text.data() + text.size() && replicas >= 1 &&
           replicas <= 5;
}

bool Complete(const Options& options, bool anyNatsOption) {
    if (!anyNatsOption) return true;
    const NatsOptions& nats = *options.nats;
    return !options.once && !nats.server.empty() && IsMachineName(nats.machine);
}

}  // namespace

std::optional<Options> ParseArguments(const std::vector<std::string>& arguments) {
    Options options;
    NatsOptions nats;
    bool optionsEnded = false;
    bool anyNatsOption = false;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        std::string* field = NatsField(nats, argument);
        if (optionsEnded || !argument.starts_with("-")) {
            options.folders.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--once") {
            options.once = true;
        } else if ((field || argument == "--forum" || argument == "--replicas") &&
                   at + 1 < arguments.size()) {
            anyNatsOption = true;
            const std::string& value = arguments[++at];
            if (field) *field = value;
            if (argument == "--forum") nats.forums.push_back(value);
            if (argument == "--replicas" && !ParseReplicas(value, nats.replicas))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (anyNatsOption) options.nats = std::move(nats);
    if (!Complete(options, anyNatsOption)) return std::nullopt;
    return options;
}

QueueFolder OpenQueueFolder(const std::string& folder) {
    QueueFolder result;
    if (std::string refusal = OwnFolderRefusal(folder); !refusal.empty()) {
        result.error = CannotUse(folder, refusal);
        return result;
    }
    result.lock = LockFolder(folder);
    if (!result.lock) {
        result.taken = errno == EWOULDBLOCK;
        result.error = result.taken ? "another uvo-console already serves " + folder
                                    : CannotUse(folder, std::strerror(errno));
    }
    return result;
}

std::vector<std::string> ParticipantFolders(const std::string& ownFolder,
                                            const std::vector<std::string>& named,
                                            std::string& error) {
    std::vector<std::string> folders;
    std::vector<std::pair<dev_t, ino_t>> seen;
    std::vector<std::string> candidates = named;
    if (candidates.empty()) candidates.push_back(ownFolder.empty() ? std::string("/") : ownFolder);
    for (const std::string& folder : candidates) {
        struct stat status;
        if (::stat(folder.c_str(), &status) != 0) {
            error = CannotUse(folder, std::strerror(errno));
            return {};
        }
        if (!S_ISDIR(status.st_mode)) {
            error = CannotUse(folder, std::strerror(ENOTDIR));
            return {};
        }
        std::pair<dev_t, ino_t> identity{status.st_dev, status.st_ino};
        if (std::find(seen.begin(), seen.end(), identity) != seen.end()) continue;
        seen.push_back(identity);
        folders.push_back(folder);
    }
    return folders;
}

}  // namespace forumwright
