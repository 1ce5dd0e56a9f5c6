/*
 * Keeps, for each origin name, its epoch, the highest entry number delivered and the runs of
 * missing numbers below it, keyed by each run's first number. Count, Announced and Lost change
 * those runs and say each change through the caller's Say, while Misses only reads them. Text and
 * FromText turn the counts into lines and back. RecordOrigins writes them under a header naming
 * the stream's creation, the done mark and a digest of the body, and ReadOriginRecord gives no
 * counts when that header does not match the mark or the body.
 */
#include "console/nats/OriginRecord.h"

#include <openssl/evp.h>

#include <algorithm>
#include <sstream>
#include <string_view>
#include <vector>

#include "console/nats/Subjects.h"

namespace forumwright {
namespace {

// "a" or "a to b": the numbers of a run.
std::string Run(std::uint64_t first, std::uint64_t last) {
    return first == last ? std::to_string(first)
                         : std::to_string(first) + " to " + std::to_string(last);
}

// The first 16 bytes of the SHA-256 of `text`, in hexadecimal: what tells a
// whole record from a torn one.
std::string Digest(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    // SHA-256 gives 32 bytes, so keeping the first 16 always fits in the buffer.
    return HexBytes(std::string_view(reinterpret_cast<const char*>(digest), 16));
}

// Takes `number` out of the runs of `origin`; true when it was missing.
bool Fill(OriginCounts::Origin& origin, std::uint64_t number) {
    // upper_bound finds the first run starting after `number`, so only the run before it can hold
    // `number`. With runs {42:44, 46:46} and 43, that is 42:44; it is split into 42:42 and 44:44,
    // so filling can raise the count of runs.
    auto run = origin.missing.upper_bound(number);
    if (run == origin.missing.begin()) return false;
    --run;
    auto [first, last] = *run;
    if (number > last) return false;
    origin.missing.erase(run);
    if (first < number) origin.missing[first] = number - 1;
    if (number < last) origin.missing[number + 1] = last;
    return true;
}

}  // namespace

bool OriginCounts::Count(const std::string& name, const std::string& epoch, std::uint64_t number,
                         const Say& say, bool asking) {
    auto found = origins_.find(name);
    // An unknown origin or a new epoch restarts the count at this number with nothing missing.
    // Even a low number is delivered.
    if (found == origins_.end() || found->second.epoch != epoch) {
        origins_[name] = Origin{epoch, number, {}};
        return true;
    }
    Origin& origin = found->second;
    // A number at or below the highest is delivered only when it fills a gap; otherwise it came
    // before.
    if (number <= origin.through) {
        if (!Fill(origin, number)) return false;
        say("entry " + std::to_string(number) + " of " + name + " arrived" +
            (origin.missing.empty() ? "; no entry of " + name + " is missing now"
                                    : ", " + std::to_string(origin.missing.size()) +
                                          " run(s) of its entries still missing"));
        return true;
    }
    // A jump past the next number opens a run. With the highest at 41 and 45 arriving, 42 to 44
    // are noted missing.
    if (number > origin.through + 1) {
        Missing(name, origin, number - 1, " (its entry " + std::to_string(number) + " came)", say,
                asking);
    }
    origin.through = number;
    return true;
}

bool OriginCounts::Announced(const std::string& name, const std::string& epoch, std::uint64_t last,
                             const Say& say, bool asking) {
    auto found = origins_.find(name);
    // Nothing changes for an unknown origin, another epoch, or a last number already reached.
    if (found == origins_.end() || found->second.epoch != epoch || last <= found->second.through) {
        return false;
    }
    Missing(name, found->second, last,
            " (" + name + " says its last is " + std::to_string(last) + ")", say, asking);
    found->second.through = last;
    return true;
}

void OriginCounts::Missing(const std::string& name, Origin& origin, std::uint64_t last,
                           const std::string& why, const Say& say, bool asking) {
    // The highest only grows and every run lies below it, so this run has the largest key. The
    // oldest run is therefore always begin().
    origin.missing[origin.through + 1] = last;
    say("entries of " + name + " missing: " + Run(origin.through + 1, last) + why +
        (asking ? "; asking " + name + " for them" : ""));
    // With kMaxGaps at 16, the seventeenth run gives up the one holding the lowest numbers.
    if (origin.missing.size() > kMaxGaps) {
        auto oldest = origin.missing.begin();
        say("entries of " + name + " lost: " + Run(oldest->first, oldest->second) +
            " (too many gaps to keep)");
        origin.missing.erase(oldest);
    }
}

void OriginCounts::Lost(const std::string& name, const std::string& epoch,
                        const std::map<std::uint64_t, std::uint64_t>& runs, const Say& say) {
    auto found = origins_.find(name);
    if (found == origins_.end() || found->second.epoch != epoch) return;
    auto& missing = found->second.missing;
    for (auto [first, last] : runs) {
        // Each missing run that meets [first, last] loses what it shares.
        auto run = missing.upper_bound(last);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> met;
        while (run != missing.begin() && std::prev(run)->second >= first) {
            --run;
            met.push_back(*run);
        }
        std::ranges::reverse(met);
        for (auto [from, to] : met) {
            missing.erase(from);
            // With a run of 5:9 and a lost run of 7:12, 7 to 9 is said lost and 5:6 is kept.
            std::uint64_t lostFrom = std::max(from, first), lostTo = std::min(to, last);
            if (from < lostFrom) missing[from] = lostFrom - 1;
            if (lostTo < to) missing[lostTo + 1] = to;
            say("entries of " + name + " lost: " + Run(lostFrom, lostTo) + " (" + name +
                " no longer has them)");
        }
    }
}

bool OriginCounts::Misses(const std::string& name, const std::string& epoch,
                          std::uint64_t number) const {
    auto found = origins_.find(name);
    if (found == origins_.end() || found->second.epoch != epoch) return false;
    auto run = found->second.missing.upper_bound(number);
    return run != found->second.missing.begin() && number <= std::prev(run)->second;
}

// One line a origin: "<name> <epoch> <through>[ <first>-<last>]...".
std::string OriginCounts::Text() const {
    std::ostringstream text;
    for (const auto& [name, origin] : origins_) {
        text << name << ' ' << origin.epoch << ' ' << origin.through;
        for (const auto& [first, last] : origin.missing) text << ' ' << first << '-' << last;
        text << '\n';
    }
    return text.str();
}

std::optional<OriginCounts> OriginCounts::FromText(const std::string& text) {
    OriginCounts counts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name;
        Origin origin;
        // One line without a name, an epoch and a highest number rejects the whole text.
        if (!(fields >> name >> origin.epoch >> origin.through)) return std::nullopt;
        std::uint64_t first = 0, last = 0;
        char dash = 0;
        while (fields >> first >> dash >> last) {
            // Runs must be ordered and lie wholly below the highest, as Count keeps them.
            if (dash != '-' || first > last || last >= origin.through) return std::nullopt;
            origin.missing[first] = last;
        }
        // Text left over after the runs, such as a malformed run, also rejects the text.
        if (!fields.eof()) return std::nullopt;
        counts.origins_[name] = std::move(origin);
    }
    return counts;
}

Result<OriginCounts> ReadOriginRecord(const StateFile& file, std::int64_t streamCreated,
                                      std::uint64_t done, bool& stale) {
    stale = false;
    Result<std::string> text = file.Read();
    if (!text.ok()) return text.status();
    // An empty file means no record at all, so `stale` stays false.
    if (text->empty()) return OriginCounts{};
    // Any text counts as stale until its header, digest and body have all been checked.
    stale = true;
    // "<stream created> <done> <digest>\n" and the counts.
    std::size_t end = text->find('\n');
    if (end == std::string::npos) return OriginCounts{};
    std::istringstream head(text->substr(0, end));
    std::int64_t created = 0;
    std::uint64_t through = 0;
    std::string digest;
    std::string body = text->substr(end + 1);
    if (!(head >> created >> through >> digest) || digest != Digest(body)) return OriginCounts{};
    // A record written for a later mark of the same stream is kept. One behind the mark is
    // dropped.
    if (created != streamCreated || through < done) return OriginCounts{};
    std::optional<OriginCounts> counts = OriginCounts::FromText(body);
    if (!counts) return OriginCounts{};
    stale = false;
    return *counts;
}

Status RecordOrigins(StateFile& file, const OriginCounts& counts, std::int64_t streamCreated,
                     std::uint64_t done) {
    std::string body = counts.Text();
    // The digest covers only the body, so a torn body or header no longer matches it.
    return file.Record(std::to_string(streamCreated) + " " + std::to_string(done) + " " +
                       Digest(body) + "\n" + body);
}

}  // namespace forumwright
