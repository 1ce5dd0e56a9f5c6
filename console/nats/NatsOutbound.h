// The outbound side of the relay across machines: queue entries into the
// stream, each stored exactly once, in the queue's order.
//
// The entries come from the relay's spool (Spool.h), which names each one
// for good by its spool serial and offset, durably, before it is handed out.
// The publish carries that name in its message ID, a keyed hash of it
// (OutboxRecord.h), so a publish made again after kill -9 falls within the
// stream's duplicate window and is stored once, and no other login can
// publish under the ID first.
//
// When the server answers that it stored an entry before, the relay reads
// the stream's message at that sequence: this entry (a publish repeated
// after a crash, or one that the relay of an earlier version published)
// is done; anything else took the entry's ID, so the relay says so in one
// line and publishes the entry again under a new ID, so it arrives once.
// The entries that kept their plain IDs after an upgrade, which anyone
// could work out, go one at a time, so that one published again keeps its
// place; with keyed IDs only someone holding the key could make that
// happen, and then the entries of the window after it come before it.
//
// Entries go out without waiting on each: up to kWindow of them are on
// their way at once, and as the server confirms them, in order, the last
// entry of the confirmed run is marked done in the spool (one small write).
// So the connection never idles while the relay reads the spool, nor the
// relay while the server stores. What the spool's mark has not passed goes
// again after a restart, under the same IDs.
//
// The first entry after a start, an idle spell or a failure is confirmed
// alone before any other goes, so that entries meet a missing stream one by
// one and none is stored after one that failed. Once one fails (or the
// server leaves it unconfirmed for 5 s), nothing more goes: the relay waits
// for the answers to what is on its way, marks the confirmed run, drops the
// rest, and later publishes again from the first entry not confirmed, the
// IDs making the server store once what it had stored already. Only a
// stream made again, or a cluster's stream leader elected, within the
// moment that a window is on its way could store an entry of that window
// before one that failed: the window is no larger than the batch that a
// failure sent again whole before.
//
// Where the stream takes the machines' own subjects (NatsStream.h), each
// entry goes under this machine's subject with its origin and its number,
// the machine's count of its entries, in its headers. An entry keeps its
// number when published again: numbers are given in the queue's order from
// the last confirmed one, which the outbox record keeps (OutboxRecord.h)
// before the spool's mark moves past it. A login that may not publish
// there (logins made before) is said once, and the entries go unnumbered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "console/RelayLog.h"
#include "console/Spool.h"
#include "console/SpreadLine.h"
#include "console/StateFile.h"
#include "console/Step.h"
#include "console/nats/NatsConnection.h"
#include "console/nats/OutboxRecord.h"
#include "console/nats/SentEntries.h"
#include "storage/Status.h"

namespace forumwright {

class NatsOutbound {
  public:
    // Sets up in `outbound` the publishing of the entries of `queue` through
    // `connection` under IDs of `machine` and `names`. Failed, with the
    // cause, when the client cannot publish. `connection` and `log` must
    // outlive the value.
    // `names` is read from `outbox`, which keeps the count of numbered
    // entries; `outbox` must outlive the value. The numbered entries the
    // server confirmed are kept in `sent`, unless null, to be sent again.
    static Status Open(NatsConnection& connection, std::string queue, std::string machine,
                       StateFile& outbox, const OutboxRecord& names,
                       std::shared_ptr<SentEntries> sent, RelayLog& log,
                       std::unique_ptr<NatsOutbound>& outbound);
    ~NatsOutbound();
    NatsOutbound(const NatsOutbound&) = delete;
    NatsOutbound& operator=(const NatsOutbound&) = delete;

    // Publishes the next entries of the spool and marks done those the
    // server confirmed: Delivered when it published or marked any, Skipped
    // (logged) when the next entry can be no forum message, Idle when the
    // spool and the queue are used up and nothing is on its way, Stuck when
    // the server is away, failed or did not confirm an entry, `stop` said
    // so while waiting for the server, or the spool failed (the entries not
    // confirmed stay next, to be tried again; said once until one goes, and
    // said again once one goes after the server failed it).
    Step Next(const std::function<bool()>& stop);

    std::uint64_t Published() const { return published_; }
    // The number of the last numbered entry the server confirmed, 0 for
    // none, and the epoch it counts in.
    std::uint64_t LastNumber() const { return names_.number; }
    const std::string& Epoch() const { return names_.epochText; }
    std::uint64_t Skipped() const { return skipped_; }

  private:
    // An entry published and not yet marked done.
    struct Flight {
        SpooledEntry entry;
        std::chrono::steady_clock::time_point sent;
        std::size_t bytes = 0;
        bool confirmed = false;
        // The stream's sequence of what the server took it for a duplicate
        // of; 0 when it stored it now.
        std::uint64_t duplicateOf = 0;
        std::uint64_t number = 0;  // its number; 0 when it goes unnumbered
    };
    // What Settle waits for before it marks the confirmed run.
    enum class Wait { None, First, All };

    NatsOutbound(NatsConnection& connection, std::string queue, std::string machine,
                 StateFile& outbox, OutboxRecord names, RelayLog& log);
    // Whether entries go numbered, asked of the server when not known;
    // Failed when it does not say.
    Status KnowNumbering();
    // Whether `entry` is at or before the last numbered entry confirmed: the
    // server stored it, though the spool's mark had not moved past it.
    bool ConfirmedBefore(const SpooledEntry& entry) const;
    // Records the number of the last numbered entry of `run`'s first
    // `count`; Failed when the outbox record cannot be written.
    Status RecordNumbers(const std::vector<Flight>& run, std::size_t count);
    // Keeps the numbered entries of `run`'s first `count` to be sent again;
    // a failure is said once, and the entries go on.
    void KeepSent(const std::vector<Flight>& run, std::size_t count);
    // Nothing on its way: takes the spool's next entry and publishes it,
    // alone and confirmed unless entries are flowing.
    Step Begin(const std::function<bool()>& stop);
    // Publishes the entries after the last one published while the window
    // has room, then marks the confirmed run.
    Step Flow(const std::function<bool()>& stop);
    // Publishes `entry` of `line`, the next in the queue's order: Ok,
    // Refused (with the cause) when the server cannot take one so large,
    // Failed when the client cannot send it.
    Status Publish(SpooledEntry entry, const SpreadLine& line);
    // Waits as `wait` says for the server's answers, then marks done the
    // run of entries confirmed: Delivered; Stuck, with what is on its way
    // dropped, when the server failed one (said), when the spool cannot be
    // marked (said), or when `stop` said so first.
    Step Settle(Wait wait, const std::function<bool()>& stop);
    // Ok when `flight` is stored: now, or before as this very entry, or
    // again under a new ID when the stream holds something else under its
    // own (said). Failed, with the cause, when the server does not answer.
    Status Vouch(const Flight& flight);
    // Whether stream message `sequence` is `line`'s entry: Ok, Refused when
    // it holds anything else or is gone, Failed when it cannot be read.
    Status Holds(std::uint64_t sequence, const SpreadLine& line);
    // Publishes `line` under `id` and waits for the server's answer: the
    // sequence of what it took it for a duplicate of into `duplicateOf`.
    Status PublishAlone(const SpreadLine& line, std::uint64_t number, const std::string& id,
                        std::uint64_t& duplicateOf);
    // Whether `entry` keeps its plain ID, and so goes alone.
    bool Plain(const SpooledEntry& entry) const { return entry.serial <= names_.plainThrough; }
    // Step::Stuck once a publish failed: said once, entries dropped.
    Step PublishFailed(const Status& status);
    // Forgets what is on its way; the client must not report on it later.
    void Drop();
    void TellOnce(const std::string& problem);
    static void Answered(jsCtx* context, natsMsg* message, jsPubAck* ack, jsPubAckErr* failure,
                         void* self);

    NatsConnection* connection_;
    std::string machine_;
    RelayLog* log_;
    Spool spool_;
    StateFile* outbox_;
    OutboxRecord names_;
    std::shared_ptr<SentEntries> sent_;
    bool keepFailed_ = false;
    // Whether the stream's answer on its subjects is known, and whether the
    // login may publish numbered entries (false once refused).
    bool numberingKnown_ = false;
    bool numbered_ = false;
    bool loginNumbers_ = true;
    std::chrono::steady_clock::time_point numberingSeen_;  // when the stream said last
    std::uint64_t nextNumber_ = 1;  // the number the next entry published gets
    // A JetStream context of this side's own, whose answers reach this
    // value.
    std::unique_ptr<jsCtx, decltype(&jsCtx_Destroy)> publisher_{nullptr, jsCtx_Destroy};
    std::mutex flightLock_;
    std::condition_variable answered_;
    // What is on its way, in the queue's order, and the same by the message
    // the client holds until the server answers.
    std::deque<Flight> flights_;
    std::unordered_map<natsMsg*, Flight*> byMessage_;
    std::size_t flightBytes_ = 0;
    std::string failure_;  // the first failure the server or the client reported
    // The last entry published, while entries are on their way.
    SpooledEntry last_;
    // Entries flow: the server confirmed the last entry published, and the
    // relay was neither idle nor stuck since.
    bool flowing_ = false;
    bool everPublished_ = false;
    std::string told_;            // the problem said last, until an entry goes
    bool publishFailed_ = false;  // the server failed an entry, and none went since
    std::uint64_t published_ = 0;
    std::uint64_t skipped_ = 0;
};

}  // namespace forumwright
