// Entries that the stream lost for one machine, asked for from the machine
// that sent them and sent again to the machine that asked, over plain NATS
// subjects that the logins confine (ServerLogins.h):
//
//   uvo.repair.<origin>.<asker>  a request: "<epoch> <first>-<last>...",
//                                the origin's numbers the asker misses
//   uvo.announce.<origin>        "<epoch> <last number>", once after each
//                                run of entries an origin sent, so that a
//                                loss of its last entries is found before
//                                it sends another
//   uvo.resend.<asker>.<origin>  an entry sent again, with the headers it
//                                had in the stream, or, with the header
//                                kLostHeader ("<epoch> <first>-<last>..."),
//                                the numbers the origin no longer has
//
// A login may publish a request only as its own machine and listen only
// for requests to it, send again only as its own machine and listen only
// for what is sent to it: so a request reaches the origin alone, what comes
// back reaches the asker alone, and the origin that the subject names sent
// it. The relay answers a request on the client's thread from the entries
// it keeps (SentEntries.h); what comes back waits here for the inbound side.
#pragma once

#include <nats/nats.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "console/RelayLog.h"
#include "console/nats/NatsConnection.h"
#include "console/nats/NatsMessage.h"
#include "console/nats/SentEntries.h"

namespace forumwright {

inline constexpr std::string_view kLostHeader = "Uvo-Lost";

// "<first>-<last> ..." of `runs`, and back; nothing for a text that is no
// list of at most kMaxRuns runs, in order, of numbers from 1 to below 2^62.
inline constexpr std::size_t kMaxRuns = 64;
std::string RunsText(const NumberRuns& runs);
std::optional<NumberRuns> RunsOfText(std::string_view text);

class NatsRepair {
  public:
    using Message = forumwright::Message;

    // Listens for requests to `machine` (answered from `sent`, numbered in
    // `epoch`) and for what is sent again to it. Null, said in one line,
    // when the login may not. `connection` and `log` must outlive the value.
    static std::unique_ptr<NatsRepair> Open(const NatsConnection& connection, std::string machine,
                                            std::string epoch, std::shared_ptr<SentEntries> sent,
                                            RelayLog& log);
    ~NatsRepair();
    NatsRepair(const NatsRepair&) = delete;
    NatsRepair& operator=(const NatsRepair&) = delete;

    // Asks `origin` for its numbers `missing` of `epoch`.
    void Ask(const std::string& origin, const std::string& epoch, const NumberRuns& missing);
    // What was sent again to this machine since the last call, oldest first.
    std::vector<Message> TakeAnswers();
    // Says that `last` is the last number this machine sent in `epoch`.
    void Announce(const std::string& epoch, std::uint64_t last);
    // What origins announced since the last call, the latest of each, and
    // when it came.
    struct Announcement {
        std::string epoch;
        std::uint64_t last = 0;
        std::chrono::steady_clock::time_point heard;
    };
    std::map<std::string, Announcement> TakeAnnounced();

    struct Shared;

  private:
    explicit NatsRepair(const NatsConnection& connection);

    const NatsConnection* connection_;
    std::shared_ptr<Shared> shared_;
    Subscription requests_;
    Subscription answers_;
    Subscription announced_;
};

}  // namespace forumwright
