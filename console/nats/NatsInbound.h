// The inbound side of the relay across machines: messages of the stream
// into the inboxes of the folders that follow their forums.
//
// A fetched batch goes into the inboxes at once: each inbox gets its
// messages of the batch in one write and one sync (Delivery.h), then the
// batch's last stream sequence is recorded as done in the mark file and the
// mark synced before the next batch is fetched. The mark is the only record
// of how far this machine has come: the consumer takes no acknowledgements
// and is made anew from the mark (NatsWatch.h). A message at or below the
// mark is not written again, so a consumer made anew, or a restart,
// repeats nothing.
// Before an inbox's write of several messages, the kept record names the
// inbox, where the write begins and its bytes, so that after kill -9 a
// restart tells whether the write landed, even where the program has
// dropped entries since; what kill -9 can still repeat is a write of one
// message, one message per kill (an inbox cannot be searched for it, since
// the program may have consumed it already), or a batch whose inbox the
// program emptied meanwhile. A mark outlasts kill -9 at once; a power cut
// can undo the records of a batch not yet synced, and its messages are
// then appended again.
//
// An inbox that fails in a way that may pass (a full disk, an I/O error)
// keeps the batch (Delivery.h): the mark does not move past it, the
// messages after it wait in hand behind it, and nothing new is fetched
// until it is through. A stop while it waits leaves them so, and the next
// run gets them again.
//
// A folder follows a forum when it holds an inbox of that forum (any
// letter case) or when the forum was named with --forum; one that starts
// following gets the forum's recent messages first (NatsHistory.h), and
// the live ones once it had them; a live answer to a thread older than
// what a run of the program was given brings its question first
// (NatsQuestions.h). Messages that no
// folder follows are marked done and skipped; so is, with one log line,
// anything that cannot be a forum message: a subject that does not decode,
// a missing or mismatched name header, an oversized payload, a payload
// line that would read as an entry header.
//
// Where no mark exists yet, the consumer's floor (NatsStream.h) is recorded
// as the mark at once, so that a machine's next start reads on from there.
// A message lost on the way (a batch lost with the connection) never comes
// again through the same consumer. So a jump in stream sequences makes the
// consumer start again right after the mark. A jump that is still there
// then is read from the stream itself, message by message, and delivered
// in order before the message after it; only what the stream no longer
// holds (its limits removed it, or it was deleted) is logged as removed.
//
// Messages come through the side's own pull requests (NatsPull.h).
//
// The stream and the consumer are looked at and mended as the server
// changes them (NatsWatch.h).
//
// Each numbered entry is counted by its origin (OriginRecord.h): one
// delivered before is skipped, and a gap in an origin's numbers is said in
// one line. The counts are recorded before each move of the mark. With a
// NatsRepair, the missing numbers are asked of their origin, after a
// second, then after waits that double up to a minute, and what it sends
// again is delivered once, when it comes, between two batches of the
// stream; what it no longer has is given up, said once.
#pragma once

#include <nats/nats.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "console/Delivery.h"
#include "console/RelayLog.h"
#include "console/StateFile.h"
#include "console/nats/ForumEntry.h"
#include "console/nats/NatsConnection.h"
#include "console/nats/NatsHistory.h"
#include "console/nats/NatsPull.h"
#include "console/nats/NatsQuestions.h"
#include "console/nats/NatsRepair.h"
#include "console/nats/NatsStream.h"
#include "console/nats/NatsWatch.h"
#include "console/nats/OriginRecord.h"
#include "storage/Status.h"

namespace forumwright {

// The last stream sequence recorded as done in `mark` (which holds "<stream
// created> <sequence>"), or 0 when it holds none for the stream made at
// `streamCreated`. Failed when it cannot be read.
Result<std::uint64_t> ReadDoneMark(const StateFile& mark, std::int64_t streamCreated);

// Where this machine's consumer starts reading the stream made at
// `streamCreated`: after the sequence `mark` records as done; at the
// stream's start when `mark` records another stream (made anew while the
// relay was stopped, or another server's), so that what was sent to it
// meanwhile is not skipped; 0, the messages sent from now on, for a
// machine that never read a stream. Fails as ReadDoneMark.
Result<std::uint64_t> FirstToRead(const StateFile& mark, std::int64_t streamCreated);

class NatsInbound {
  public:
    // Where the side starts: the stream it reads, made at `streamCreated`,
    // this machine's consumer on it as the relay made it, and whether the
    // durable consumer of an earlier version is there still.
    struct Start {
        std::int64_t streamCreated = 0;
        ConsumerCheck consumer;
        bool oldConsumer = false;
    };
    // Where the side records what it did: how far it has come in the stream
    // (`mark`), a kept message (`kept`, Delivery.h) and, unless empty, the
    // histories given (`history`, NatsHistory.h) and, unless empty, what was
    // delivered of each origin (`origins`, OriginRecord.h).
    struct Records {
        StateFile& mark;
        std::string kept;
        std::string history;
        std::string origins;
    };

    // Reads through the consumer `start.consumer` of `mending.machine` on
    // `connection` into `following.folders`, following also
    // `following.forums`, and mends the stream and the consumer as
    // `mending` says (NatsWatch.h). The mark holds how far this machine has
    // come in the stream made at `start.streamCreated`; a mark of another
    // stream counts as nothing done, and the consumer's floor is recorded
    // as done when there is no mark at all. With a history record, a folder
    // that starts following a forum gets `following.history` of its recent
    // messages first; without one, it gets what is sent from then on.
    // Failed, with the cause, when the mark or the history record cannot be
    // read or the subscription for the answers cannot be made. The
    // connection, the mark and `log` must outlive the value.
    static Result<std::unique_ptr<NatsInbound>> Open(const NatsConnection& connection,
                                                     Mending mending, Following following,
                                                     const Start& start, Records records,
                                                     RelayLog& log, Backoff backoff = {});
    ~NatsInbound();
    NatsInbound(const NatsInbound&) = delete;
    NatsInbound& operator=(const NatsInbound&) = delete;

    // Takes one batch from the open pull request (making one when none is
    // open), waiting at most about half a second for it to begin, and
    // delivers it, message by message until `stop` is requested; waits half
    // a second instead while the server is away. While a message's
    // entry is kept (Delivery.h), tries it again in its time instead of
    // fetching, waiting at most half a second meanwhile. Failed, for good,
    // when the mark or the history record cannot be written: going on would
    // deliver again what was delivered.
    Status Step(const std::stop_token& stop);

    // Asks origins through `repair` for the entries missing here, and takes
    // what they send again. `repair` must outlive the value; set before
    // the first Step.
    void MendThrough(NatsRepair& repair) { repair_ = &repair; }

    // The kept entry, for the stop line; empty when none is kept.
    std::string Waiting() const {
        return history_ && delivery_.Waiting().empty() ? history_->Waiting() : delivery_.Waiting();
    }

    // Messages appended to at least one inbox, and messages skipped as no
    // forum message; messages of forums that no folder follows count in
    // neither.
    std::uint64_t Delivered() const { return delivered_; }
    std::uint64_t Skipped() const { return skipped_; }

  private:
    NatsInbound(const NatsConnection& connection, Mending mending, const Following& following,
                StateFile& mark, std::string keptRecord, std::int64_t streamCreated,
                std::uint64_t done, const ConsumerCheck& consumer, RelayLog& log, Backoff backoff);
    // Looks at the stream and the consumer when a look is due, and makes
    // the consumer start again where planned; false while the server is
    // away.
    bool Mend();
    // What became of the messages in hand: marked done (delivered or
    // skipped), the consumer to start again, or a batch's entries kept.
    enum class Handled { Done, Restart, Kept };
    // Messages taken together: the entries to deliver, the last sequence
    // they reach (0 for none), and the first held message after them.
    struct Batch {
        std::vector<Delivery::Entry> entries;
        std::uint64_t last = 0;
        std::size_t end = 0;
        OriginCounts counts;  // the origins' counts once it is delivered
    };
    void DeliverHeld(const std::stop_token& stop);
    Handled Gather(Batch& batch);
    bool DeliverBatch(const Batch& batch);
    bool ReadGap(std::uint64_t before);
    void MarkDone(std::uint64_t sequence);
    std::optional<Delivery::Entry> Check(natsMsg* message, std::uint64_t sequence);
    // Whether `message`, a forum entry, is to be delivered: false for a
    // numbered entry that its origin's count holds as delivered. Counts it
    // into `counts`.
    bool Counted(natsMsg* message, OriginCounts& counts);
    // Takes what origins sent again, and asks for what is missing when due.
    void MendGaps();
    // Delivers an entry sent again, or gives up what its origin no longer
    // has; false while its delivery is kept.
    bool TakeSentAgain(natsMsg* message);
    void AskWhenDue();
    // Takes the origins' last numbers as gaps where the stream brought less.
    void HearAnnounced();
    // Records the counts for the mark as it is, synced.
    void RecordCounts();
    bool Follows(const std::string& inbox, const std::string& forumName) const;
    // Gives the folders that started following `forumName` (any forum, for
    // empty) their history; false while that waits (NatsHistory.h).
    bool Join(const std::string& forumName);

    const NatsConnection* connection_;
    jsCtx* jetStream_;
    std::vector<std::string> forums_;  // followed whether or not an inbox exists
    Delivery delivery_;
    StateFile* mark_;
    std::optional<StateFile> originFile_;  // none without an origin record
    OriginCounts origins_;
    NatsRepair* repair_ = nullptr;
    std::deque<NatsRepair::Message> sentAgain_;  // taken, not yet delivered
    // When each origin with missing entries is asked next, and the wait
    // after that.
    struct Asking {
        std::chrono::steady_clock::time_point next;
        std::chrono::milliseconds wait{0};
    };
    std::map<std::string, Asking> asks_;
    // What origins said their last numbers are, and when this side last
    // found nothing more to fetch: an announcement counts once the stream
    // had time to bring what it names.
    std::map<std::string, NatsRepair::Announcement> announced_;
    std::chrono::steady_clock::time_point caughtUp_;
    std::string machine_;
    NatsWatch watch_;
    std::uint64_t done_ = 0;
    RelayLog* log_;
    std::unique_ptr<NatsPull> pull_;
    // The batch in hand and the first of its messages not yet handled.
    std::vector<Message> held_;
    std::size_t next_ = 0;
    // The batch being delivered, kept in hand while its entries wait.
    std::optional<Batch> batch_;
    std::uint64_t delivered_ = 0;
    std::uint64_t skipped_ = 0;
    std::unique_ptr<NatsHistory> history_;      // none without a history record
    std::unique_ptr<NatsQuestions> questions_;  // none without a history record
    // Why the mark or the history record could not be written; Ok() while
    // they could.
    Status failure_ = Status::Ok();
};

}  // namespace forumwright
