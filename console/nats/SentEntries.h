// What this machine published with a number, kept for a while so that it
// can send an entry again to a machine that missed it (NatsRepair.h).
//
// One file, `WorkDir/UVOC/Nats-<machine>.sent`, mode 0600, an entry after
// the other as the server confirmed them: a line "<epoch> <number> <time>
// <forum in hexadecimal> <length>" and the payload after it. Entries older
// than the keeping time go when the file is written again, at the start
// and then at most once an hour. The file need only outlast the process:
// what a power cut takes from it is named as lost when asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "storage/Status.h"

namespace forumwright {

// Runs of numbers: first to last, by first.
using NumberRuns = std::map<std::uint64_t, std::uint64_t>;

class SentEntries {
  public:
    struct Entry {
        std::uint64_t number = 0;
        std::string forumName;
        std::string payload;
    };

    // Keeps at `path` for `keep`; drops what is older already. Failed, with
    // the cause, when the file cannot be read or written.
    SentEntries(std::string path, std::chrono::seconds keep);
    Status Open();

    // Appends `entries`, numbered in `epoch`, as sent now. Failed, with the
    // cause, when the file cannot be written.
    Status Keep(std::string_view epoch, const std::vector<Entry>& entries);

    // The entries of `epoch` whose numbers `wanted` holds, by number; what
    // it no longer holds of them goes into `lost`.
    std::vector<Entry> Find(std::string_view epoch, const NumberRuns& wanted, NumberRuns& lost);

  private:
    // Writes the file again without what is older than the keeping time.
    Status Prune();

    std::string path_;
    std::chrono::seconds keep_;
    std::mutex lock_;  // the relay's two sides and the client's thread share it
    std::chrono::steady_clock::time_point pruned_;
};

}  // namespace forumwright
