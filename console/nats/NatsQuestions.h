// An answer that arrives live, during a run of the program, to a thread
// older than the run's recent conversation: the program lists no such
// thread and would drop the answer, so its question is given first.
//
// A run's listed titles are those of the questions (MSG) among its recent
// conversation (the forum's last N messages up to D, NatsHistory.h) and
// every live one after it. They are not recorded: at the first answer to a
// title not known as listed, the forum's last kQuestionSearch + N messages
// before the answer are read once (LastOfSubject), and the titles follow
// from them: a question at or after the conversation's start is listed; an
// older one is listed when an answer to it at or after that start came
// (its question was given with it then, by the history or here), and
// otherwise is given, once, and listed: in a write of its own before the
// live batch that holds the answer. So a restart of
// the relay rebuilds the same titles from the stream. A kill between a
// question's write and the mark past its answer gives it once more.
#pragma once

#include <nats/nats.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/Delivery.h"
#include "console/RelayLog.h"
#include "console/nats/NatsHistory.h"

namespace forumwright {

class NatsQuestions {
  public:
    // Whether the inbox path `inbox` takes the live entries of `forumName`.
    using Takes = std::function<bool(const std::string& inbox, const std::string& forumName)>;

    // Gives the questions into `folders`, as `history` says each folder's
    // run was given its recent conversation. The connection, `history` and
    // `log` must outlive the value.
    NatsQuestions(natsConnection* connection, jsCtx* jetStream, std::vector<std::string> folders,
                  const NatsHistory& history, RelayLog& log, Backoff backoff);

    // Before `entries` (live, in stream order) go into the inboxes that
    // `takes`: gives each such inbox the question of each answer among them
    // whose thread its run does not list, when the stream holds it. False
    // while a question waits for its inbox (Delivery.h) or the server does
    // not answer: nothing of the entries may be delivered yet.
    bool Before(const std::vector<Delivery::Entry>& entries, const Takes& takes);

    // How long until a question that waits may be tried again.
    std::chrono::milliseconds RetryIn() const;

  private:
    using Clock = std::chrono::steady_clock;
    // What is known of one inbox's run: from which D, whether the stream
    // was read for it, the titles listed, and older questions not given
    // (title, sequence).
    struct Run {
        std::uint64_t since = 0;
        bool read = false;
        std::set<std::string> listed;
        std::map<std::string, std::uint64_t> older;
    };
    // A question to give: into which folder, of which forum, its sequence.
    struct Question {
        std::size_t folder;
        std::string forumName;
        std::uint64_t sequence;
    };
    bool Read(Run& run, const std::string& forumName, std::uint64_t before);
    bool Give();

    natsConnection* connection_;
    jsCtx* jetStream_;
    std::vector<std::string> folders_;
    const NatsHistory* history_;
    RelayLog* log_;
    std::vector<Delivery> deliveries_;  // one per folder
    std::map<std::string, Run> runs_;   // by inbox path
    std::vector<Question> pending_;     // found, not yet in their inboxes
    Clock::time_point retryAt_{};
};

}  // namespace forumwright
