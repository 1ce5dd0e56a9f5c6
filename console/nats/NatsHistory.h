// What a folder sees when it starts following a forum: first the forum's
// most recent messages still in the stream, then the live ones, in stream
// order, none twice and none skipped.
//
// The seam. A live message reaches a folder only for a forum that the folder
// has had its history of (Had). The relay looks for folders that follow a
// forum they have not had (an inbox that appeared, or a forum named with
// --forum for the first time) before each fetch, with everything in hand
// delivered and marked, and at the first message of each forum in a fetched
// batch, with the messages before it in hand. Each is given, before any
// later message moves, the forum's last N messages up to the done mark D,
// and recorded as having had it; every live message after D then reaches
// it. An inbox that appears after that look, in the middle of a batch's
// delivery, takes nothing of that batch, since it has not had its history:
// the next look, with D past the batch, gives it those messages as history.
// So nothing reaches a folder twice or out of order, and nothing after D
// passes it by.
//
// Finding the last N of a forum. A machine's login may ask for the stream's
// information and get a stream message (STREAM.MSG.GET), and that is all the
// history uses: it works on every stream as made, where a direct get would
// need a stream made to allow it and an ephemeral consumer a wider login. The
// server finds the next message of one subject from a sequence on without
// reading the others (its file store indexes subjects per block), so the
// history walks windows backwards from D, each twice as wide as the one
// after it, asking for the forum's messages in each, until it holds N or has
// reached the stream's first message: some N requests plus one per window
// (log2 of D/N), whatever the other forums hold. Each answer carries the
// message it found, which is kept (one that does not decode is got again
// by its sequence), so that a thousand machines joining at once ask for
// each message once, not twice; the history goes into the inbox a part of up to 100
// messages at a time, each part in one write and one sync (Delivery.h). A
// message the stream lost meanwhile is left out. What is read is given only
// when the stream is still the one the history is of, looked at after the
// read: a stream made anew never has an old creation time, so its messages
// at the same sequences are not given as the old one's.
//
// Every run of the program. The program takes its folder's thread list
// with it at exit, so once a run in a folder ends (ProgramRun.h: the run
// holding the folder's lock is gone or another), every forum the folder had
// is given again, as one write put before what its inbox holds
// (PutBeforeEntries): those entries are the forum's last ones up to D, so
// the history's last that many are left out. The next run then reads the
// recent conversation and what came since, each entry once, every answer
// after its question. A run first seen (a new relay, or one whose record
// has no runs) is only recorded, so a restart of the relay alone gives
// nothing again.
//
// The record, `Nats-<machine>.history` beside the done mark, lines:
//   "had <forum> <folder>"                        the pair had its history
//   "join <stream created> <D> <forum> <folder>"  a history being given
//   "gave <sequence>"                             its part up to there is in
//   "run <folder> <run>"                          the run last seen ("-": none)
//   "again <forum> <folder>"                      a run ended: to be given again
//   "front <stream created> <D> <forum> <folder>" that being given, in one write
// forum and folder in hexadecimal, the folder as its real path. "join" and
// "had" are synced, "gave" is not (the sync of "had" covers it): a history
// cut short by a stop, kill -9 or a full disk goes on after its last "gave".
// A part's write is recorded in `Nats-<machine>.history.kept` as a live
// batch's is (Delivery.h), so a kill between a part's write and its "gave"
// line does not write the part again; a power cut may repeat the history
// once. A torn last line counts as none. A machine that read the stream
// before there was a record (its done mark holds a record) followed its
// forums already: every pair that follows then is recorded as had, in one
// file put in place whole.
#pragma once

#include <nats/nats.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/Delivery.h"
#include "console/RelayLog.h"
#include "console/nats/NatsMessage.h"
#include "console/nats/RetryDelay.h"
#include "storage/FileLock.h"
#include "storage/Status.h"

namespace forumwright {

// Stream messages by their sequence.
using StoredMessages = std::map<std::uint64_t, Message>;

// The stream sequences of the last `count` messages on `subject` (a forum's
// subject) and on the machines' own subjects of it (`subject` + ".*"), at or
// below `upTo`, oldest first; nothing when the server does not answer.
// The server answers each step of the search with the message itself:
// with `kept`, those of the result are kept there, so that they need not
// be asked for again.
std::optional<std::vector<std::uint64_t>> LastOfSubject(natsConnection* connection,
                                                        jsCtx* jetStream,
                                                        const std::string& subject,
                                                        std::uint64_t upTo, std::size_t count,
                                                        StoredMessages* kept = nullptr);

// The upper-cased title that a payload starts as a thread (first: true,
// MSG) or answers (first: false, REPLYTO), as the program reads it; nothing
// for any other payload.
std::optional<std::pair<bool, std::string>> ThreadOf(std::string_view payload);

// How far back the question of an answer is looked for: answers name
// threads of the days before, rarely of the months before.
constexpr std::size_t kQuestionSearch = 1000;

// Whom the inbound side delivers to: the program folders, the forums they
// follow whether or not an inbox exists, and how many of a forum's recent
// messages a folder gets when it starts following it.
struct Following {
    std::vector<std::string> folders;
    std::vector<std::string> forums;
    int history = 0;
};

class NatsHistory {
  public:
    // Whether the inbox path `inbox` serves `forumName` for its folder now.
    using Follows = std::function<bool(const std::string& inbox, const std::string& forumName)>;

    // Reads the record at `recordPath`, or makes it: for a machine that
    // `followedBefore`, with every pair of `following.folders` and forums
    // that follows now. Gives Failed, with the cause, when it cannot be read
    // or made. The connection, `follows` and `log` must outlive the value.
    static Status Open(natsConnection* connection, jsCtx* jetStream, Following following,
                       const std::string& recordPath, bool followedBefore, Follows follows,
                       RelayLog& log, Backoff backoff, std::unique_ptr<NatsHistory>& history);

    // True when the inbox path `inbox` belongs to a folder that had the
    // history of `forumName` and so takes its live messages.
    bool Had(const std::string& inbox, const std::string& forumName) const;

    // The done mark D up to which the folder of `inbox` was last given the
    // history of `forumName` (its run's recent conversation is the forum's
    // last History() messages up to D, then every live one); nothing while
    // it has not had it, or was never given one.
    std::optional<std::uint64_t> Since(const std::string& inbox,
                                       const std::string& forumName) const;
    // How many of a forum's recent messages a history holds.
    int History() const { return count_; }

    // Gives each folder that follows `forumName` now and has not had it the
    // forum's history up to `done` in the stream made at `created`; with an
    // empty `forumName`, each forum that a folder follows now. False while a
    // history part is kept or the server cannot answer, until RetryIn():
    // nothing else may be delivered meanwhile. False for good once the
    // record could not be written; Failure() then says why.
    bool Join(const std::string& forumName, std::uint64_t done, std::int64_t created);

    // Why the record could not be written; Ok() while it could. Going on
    // would give a history again that was given.
    const Status& Failure() const { return failure_; }

    // True while a history waits for the server to give what it needs: the
    // stream may be gone or made anew, which the caller then looks for, as
    // no fetch tells it meanwhile.
    bool Unanswered() const { return unanswered_; }

    // How long until a history that could not go on may be tried again.
    std::chrono::milliseconds RetryIn() const;
    // The kept history entry, for the stop line; empty when none.
    std::string Waiting() const { return joining_ ? joining_->delivery.Waiting() : ""; }

  private:
    using Clock = std::chrono::steady_clock;
    using Pair = std::pair<std::string, std::string>;  // folder, upper-cased forum

    // The history being given: to whom, up to where, and what is left.
    struct Joining {
        std::size_t folder;  // in folders_
        std::string forum;   // upper-cased
        std::int64_t created;
        std::uint64_t upTo;
        Delivery delivery;       // into that folder alone
        std::uint64_t gave = 0;  // the last sequence in the inbox
        int given = 0;
        std::optional<std::vector<std::uint64_t>> left{};  // newest first
        StoredMessages stored{};                           // of left, got while it was looked for
        // The part in hand: the messages got of the last `taking` of left,
        // with their sequences.
        std::vector<std::pair<std::uint64_t, Message>> part{};
        std::size_t taking = 0;
        // Given again to a new run of the program, before what its inbox
        // holds (GiveFront), rather than appended.
        bool front = false;
    };
    // A forum that a folder follows: the folder's place in folders_ and
    // the forum's upper-cased name.
    using Followed = std::pair<std::size_t, std::string>;

    NatsHistory(natsConnection* connection, jsCtx* jetStream, Following following, Follows follows,
                RelayLog& log, Backoff backoff);
    Status Read(const std::string& recordPath, bool followedBefore);
    std::vector<Followed> FollowedNow(const std::string& forumName) const;
    void Begin(const Followed& followed, std::uint64_t done, std::int64_t created);
    bool Give(std::int64_t created);
    bool StreamIs(std::int64_t created);
    bool Unread();
    // What became of a part of the history: in the inbox (what is no forum
    // message, or was removed, left out), kept, or not read from the server.
    enum class Given { Gave, Kept, Unread };
    Given GivePart();
    bool TakePart(std::size_t taking);
    bool AddQuestions();
    bool GiveFront();
    void NoticeRuns();
    void Again(const std::string& folderKey);
    void Finish(std::size_t folder, const std::string& forum);
    void Append(const std::string& line, bool sync);
    void Parse(const std::string& text);
    void Pause(const std::string& problem);

    natsConnection* connection_;
    jsCtx* jetStream_;
    std::vector<std::string> folders_;
    std::vector<std::string> forums_;  // followed whether or not an inbox exists
    int count_;                        // of a forum's recent messages given
    std::vector<std::string> keys_;    // each folder's real path, for the record
    Follows follows_;
    RelayLog* log_;
    Backoff backoff_;
    std::set<Pair> had_;
    std::set<Pair> again_;                 // had, until a run of the program there ended
    std::map<Pair, std::uint64_t> since_;  // the D of each pair's last history
    // The run of the program last seen in each folder (ProgramRun.h), by
    // the folder's real path.
    std::map<std::string, std::string> runs_;
    std::optional<Joining> joining_;
    OpenFile record_;
    std::string recordPath_;
    Status failure_ = Status::Ok();
    Clock::time_point retryAt_{};
    // The wait before the server is asked again: growing and spread, so
    // that a thousand machines joining a busy server do not all ask again
    // each second, each asking for its whole history anew.
    RetryDelay serverDelay_;
    std::string told_;  // the problem said last, until a history goes on
    bool unanswered_ = false;
};

}  // namespace forumwright
