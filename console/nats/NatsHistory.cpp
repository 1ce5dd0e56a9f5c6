#include "console/nats/NatsHistory.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "console/ProgramRun.h"
#include "console/nats/ForumEntry.h"
#include "console/nats/NatsStream.h"
#include "console/nats/Subjects.h"
#include "forum/ConsoleTexts.h"
#include "storage/Drop.h"
#include "storage/File.h"
#include "storage/Names.h"
#include "storage/RecordFile.h"

namespace forumwright {
namespace {

constexpr std::int64_t kRequestWaitMs = 2000;

// How many messages of a history go into the inbox in one write.
constexpr std::size_t kPart = 100;

// The bytes of base64 `text`; nothing when it is no base64.
std::optional<std::string> FromBase64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes(text.size() / 4 * 3, '\0');
    int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
    if (size < 0) return std::nullopt;
    // The decoder counts the padding as bytes.
    std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    bytes.resize(static_cast<std::size_t>(size) - padding);
    return bytes;
}

// The stream message that STREAM.MSG.GET answered with, as the client
// library would have made it of the same answer (its subject, headers and
// data); none when the answer does not decode.
Message StoredMessage(const nlohmann::json& stored) {
    Message none(nullptr, natsMsg_Destroy);
    if (!stored.contains("subject") || !stored.at("subject").is_string()) return none;
    std::optional<std::string> data = FromBase64(stored.value("data", std::string()));
    std::optional<std::string> headers = FromBase64(stored.value("hdrs", std::string()));
    if (!data || !headers) return none;
    natsMsg* raw = nullptr;
    std::string subject = stored.at("subject").get<std::string>();
    if (natsMsg_Create(&raw, subject.c_str(), nullptr, data->data(),
                       static_cast<int>(data->size())) != NATS_OK) {
        return none;
    }
    Message message(raw, natsMsg_Destroy);
    // "NATS/1.0", then a "Name: value" line each, then an empty line.
    std::istringstream lines(*headers);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line != "\r") {
        if (line.ends_with('\r')) line.pop_back();
        std::string::size_type colon = line.find(':');
        if (colon == std::string::npos) return none;
        std::string value = line.substr(line.find_first_not_of(' ', colon + 1) == std::string::npos
                                            ? line.size()
                                            : line.find_first_not_of(' ', colon + 1));
        if (natsMsgHeader_Add(raw, line.substr(0, colon).c_str(), value.c_str()) != NATS_OK) {
            return none;
        }
    }
    return message;
}

// The sequence of the first message on `subject` at or after `from`: 0
// when there is none; nothing when the server does not answer. The
// message itself goes into `kept`, when given.
std::optional<std::uint64_t> NextOfSubject(natsConnection* connection, const std::string& subject,
                                           std::uint64_t from, StoredMessages* kept) {
    std::string request = nlohmann::json{{"seq", from}, {"next_by_subj", subject}}.dump();
    natsMsg* raw = nullptr;
    std::string api = "$JS.API.STREAM.MSG.GET." + std::string(kStreamName);
    if (natsConnection_Request(&raw, connection, api.c_str(), request.data(),
                               static_cast<int>(request.size()), kRequestWaitMs) != NATS_OK) {
        return std::nullopt;
    }
    Message reply(raw, natsMsg_Destroy);
    nlohmann::json answer = nlohmann::json::parse(
        natsMsg_GetData(raw), natsMsg_GetData(raw) + natsMsg_GetDataLength(raw), nullptr, false);
    const nlohmann::json::json_pointer sequence("/message/seq"), error("/error/code");
    if (answer.contains(sequence) && answer.at(sequence).is_number_unsigned()) {
        std::uint64_t found = answer.at(sequence).get<std::uint64_t>();
        if (Message message = StoredMessage(answer.at("message")); kept && message) {
            kept->insert_or_assign(found, std::move(message));
        }
        return found;
    }
    if (answer.contains(error) && answer.at(error) == 404) return 0;
    return std::nullopt;
}

// The real path of `folder`, as the record names it, so that another
// spelling of the same folder is the same folder.
std::string RealPath(const std::string& folder) {
    std::error_code error;
    std::filesystem::path real = std::filesystem::canonical(folder, error);
    return error ? folder : real.string();
}

}  // namespace

std::optional<std::pair<bool, std::string>> ThreadOf(std::string_view payload) {
    std::optional<Payload> parsed = ParsePayload(TidyText(payload));
    if (parsed && IsCommand(parsed->command, "MSG")) {
        return std::pair(true, AsciiUpper(parsed->argument));
    }
    if (parsed && IsCommand(parsed->command, "REPLYTO")) {
        return std::pair(false, AsciiUpper(SplitReply(parsed->argument).title));
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint64_t>> LastOfSubject(natsConnection* connection,
                                                        jsCtx* jetStream,
                                                        const std::string& subject,
                                                        std::uint64_t upTo, std::size_t count,
                                                        StoredMessages* kept) {
    jsStreamInfo* info = nullptr;
    jsOptions options = LookOptions();
    if (js_GetStreamInfo(&info, jetStream, std::string(kStreamName).c_str(), &options, nullptr) !=
        NATS_OK) {
        return std::nullopt;
    }
    std::uint64_t first = std::max<std::uint64_t>(info->State.FirstSeq, 1);
    jsStreamInfo_Destroy(info);
    std::vector<std::uint64_t> found;  // newest window first, each oldest first
    std::uint64_t width = std::max<std::size_t>(count, 1);
    for (std::uint64_t high = upTo; count > 0 && found.size() < count && high >= first;
         width *= 2) {
        std::uint64_t low = high - first + 1 > width ? high - width + 1 : first;
        std::vector<std::uint64_t> window;
        // The forum's subject and the machines' own subjects of it.
        for (const std::string& each : {subject, subject + ".*"}) {
            for (std::uint64_t from = low;;) {
                std::optional<std::uint64_t> next = NextOfSubject(connection, each, from, kept);
                if (!next) return std::nullopt;
                if (*next == 0 || *next > high) break;
                window.push_back(*next);
                from = *next + 1;
            }
        }
        std::ranges::sort(window);
        found.insert(found.begin(), window.begin(), window.end());
        if (low == first) break;
        high = low - 1;
    }
    if (found.size() > count) found.erase(found.begin(), found.end() - count);
    // What the search met beyond the result (a window's next message, the
    // older ones of the last window) is not kept.
    if (kept) {
        std::erase_if(*kept, [&](const auto& stored) {
            return !std::ranges::binary_search(found, stored.first);
        });
    }
    return found;
}

NatsHistory::NatsHistory(natsConnection* connection, jsCtx* jetStream, Following following,
                         Follows follows, RelayLog& log, Backoff backoff)
    : connection_(connection),
      jetStream_(jetStream),
      folders_(std::move(following.folders)),
      forums_(std::move(following.forums)),
      count_(following.history),
      follows_(std::move(follows)),
      log_(&log),
      backoff_(backoff) {
    for (const std::string& folder : folders_) keys_.push_back(RealPath(folder));
}

Status NatsHistory::Open(natsConnection* connection, jsCtx* jetStream, Following following,
                         const std::string& recordPath, bool followedBefore, Follows follows,
                         RelayLog& log, Backoff backoff, std::unique_ptr<NatsHistory>& history) {
    history.reset(new NatsHistory(connection, jetStream, std::move(following), std::move(follows),
                                  log, backoff));
    Status status = history->Read(recordPath, followedBefore);
    if (!status.ok()) history.reset();
    return status;
}

Status NatsHistory::Read(const std::string& recordPath, bool followedBefore) {
    recordPath_ = recordPath;
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(recordPath, error))) {
        std::string text;
        if (followedBefore) {
            for (const auto& [at, forum] : FollowedNow("")) {
                text += "had " + HexBytes(forum) + " " + HexBytes(keys_[at]) + "\n";
            }
        }
        if (Status made = ReplaceRecord(recordPath, text, Lasts::PowerCut); !made.ok()) return made;
    }
    Result<std::string> read = ReadRecord(recordPath);
    if (!read.ok()) return read.status();
    const std::string& text = *read;
    // A torn last line is cut off, so that the next line starts whole.
    std::size_t whole = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    Result<OpenFile> opened = OpenRecord(recordPath, O_WRONLY | O_APPEND, Lasts::Kill);
    if (!opened.ok()) return opened.status();
    record_ = std::move(*opened);
    if (whole < text.size() && ::ftruncate(record_.Get(), whole) != 0) {
        int failed = errno;
        return Status::Failed("cannot open " + recordPath + ": " + std::strerror(failed), failed);
    }
    Parse(text.substr(0, whole));
    return Status::Ok();
}

// Takes in the lines of the record: the forums each folder had, and the
// history being given when the last run ended.
void NatsHistory::Parse(const std::string& text) {
    std::istringstream lines(text);
    std::optional<Joining> joining;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind, forum, folder;
        std::int64_t created = 0;
        std::uint64_t number = 0;
        words >> kind;
        if (kind == "gave" && words >> number && joining) joining->gave = number;
        if ((kind == "join" || kind == "front") && words >> created >> number >> forum >> folder) {
            auto at = std::ranges::find(keys_, BytesFromHex(folder).value_or(""));
            joining.reset();
            if (at != keys_.end() && BytesFromHex(forum)) {
                auto index = static_cast<std::size_t>(at - keys_.begin());
                joining.emplace(
                    Joining{index, *BytesFromHex(forum), created, number,
                            Delivery({folders_[index]}, backoff_, recordPath_ + ".kept")});
                joining->front = kind == "front";
                since_[{keys_[index], AsciiUpper(*BytesFromHex(forum))}] = number;
            }
        }
        if (kind == "run" && words >> folder >> forum) {
            runs_[BytesFromHex(folder).value_or("")] = forum == "-" ? "" : forum;
        }
        if (kind == "again" && words >> forum >> folder) {
            Pair pair{BytesFromHex(folder).value_or(""), BytesFromHex(forum).value_or("")};
            had_.erase(pair);
            again_.insert(pair);
        }
        if (kind == "had" && words >> forum >> folder) {
            Pair pair{BytesFromHex(folder).value_or(""), BytesFromHex(forum).value_or("")};
            had_.insert(pair);
            again_.erase(pair);
            if (joining && keys_[joining->folder] == pair.first && joining->forum == pair.second) {
                joining.reset();
            }
        }
    }
    joining_ = std::move(joining);
}

bool NatsHistory::Had(const std::string& inbox, const std::string& forumName) const {
    auto at = std::ranges::find(folders_, inbox.substr(0, inbox.rfind('/')));
    return at != folders_.end() &&
           had_.contains({keys_[at - folders_.begin()], AsciiUpper(forumName)});
}

std::optional<std::uint64_t> NatsHistory::Since(const std::string& inbox,
                                                const std::string& forumName) const {
    auto at = std::ranges::find(folders_, inbox.substr(0, inbox.rfind('/')));
    if (at == folders_.end()) return std::nullopt;
    Pair pair{keys_[at - folders_.begin()], AsciiUpper(forumName)};
    auto since = since_.find(pair);
    if (!had_.contains(pair) || since == since_.end()) return std::nullopt;
    return since->second;
}

// The forums that folders follow now and have not had; with an empty
// `forumName`, any forum: each file that may serve as an inbox, and each
// forum named with --forum.
std::vector<NatsHistory::Followed> NatsHistory::FollowedNow(const std::string& forumName) const {
    std::vector<Followed> followed;
    auto add = [&](std::size_t at, const std::string& name) {
        Followed candidate{at, AsciiUpper(name)};
        if (!had_.contains({keys_[at], candidate.second}) &&
            std::ranges::find(followed, candidate) == followed.end()) {
            followed.push_back(candidate);
        }
    };
    for (std::size_t at = 0; at < folders_.size(); ++at) {
        if (!forumName.empty()) {
            if (!had_.contains({keys_[at], AsciiUpper(forumName)}) &&
                follows_(InboxPath(folders_[at], forumName), forumName)) {
                add(at, forumName);
            }
            continue;
        }
        std::error_code error;
        for (std::filesystem::directory_iterator file(folders_[at], error), end;
             !error && file != end; file.increment(error)) {
            std::string name = file->path().filename().string();
            std::string path = folders_[at] + "/" + name;
            if (IsInboxName(name) && file->is_regular_file(error) && CheckInbox(path).ok()) {
                add(at, name);
            }
        }
        for (const std::string& forum : forums_) add(at, forum);
    }
    return followed;
}

bool NatsHistory::Join(const std::string& forumName, std::uint64_t done, std::int64_t created) {
    if (!failure_.ok()) return false;
    // A history of a stream since made anew ends at once, without its wait.
    bool stale = joining_ && joining_->created != created;
    if (joining_ && ((!stale && RetryIn() > std::chrono::milliseconds(0)) || !Give(created))) {
        return false;
    }
    if (forumName.empty()) NoticeRuns();
    for (const Followed& followed : FollowedNow(forumName)) {
        if (count_ == 0) {
            Finish(followed.first, followed.second);
        } else {
            Begin(followed, done, created);
            if (failure_.ok() && !Give(created)) return false;
        }
        if (!failure_.ok()) return false;
    }
    return true;
}

std::chrono::milliseconds NatsHistory::RetryIn() const {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(retryAt_ - Clock::now());
    if (joining_) left = std::max(left, joining_->delivery.RetryIn());
    return std::max(left, std::chrono::milliseconds(0));
}

void NatsHistory::Begin(const Followed& followed, std::uint64_t done, std::int64_t created) {
    auto [at, forum] = followed;
    bool front = again_.contains({keys_[at], forum});
    Append((front ? "front " : "join ") + std::to_string(created) + " " + std::to_string(done) +
               " " + HexBytes(forum) + " " + HexBytes(keys_[at]),
           true);
    joining_.emplace(Joining{at, forum, created, done,
                             Delivery({folders_[at]}, backoff_, recordPath_ + ".kept")});
    joining_->front = front;
    since_[{keys_[at], forum}] = done;
}

// Gives the rest of the history in hand. A history of a stream since made
// anew ends at once: that stream is read from its start.
bool NatsHistory::Give(std::int64_t created) {
    Joining& joining = *joining_;
    if (joining.created == created && !joining.left) {
        joining.left =
            LastOfSubject(connection_, jetStream_, ForumSubject(joining.forum), joining.upTo,
                          static_cast<std::size_t>(count_), &joining.stored);
        if (!joining.left || !AddQuestions() || !StreamIs(joining.created)) {
            joining.left.reset();
            return Unread();
        }
        std::erase_if(*joining.left,
                      [&](std::uint64_t sequence) { return sequence <= joining.gave; });
        std::reverse(joining.left->begin(), joining.left->end());  // the oldest last, to take
    }
    if (joining.front && joining.created == created) return GiveFront();
    while (joining.created == created && !joining.left->empty()) {
        Given given = GivePart();
        if (given == Given::Kept) return false;
        if (given == Given::Unread) return Unread();
    }
    if (joining.given > 0) {
        log_->Line(folders_[joining.folder] + " follows " + Excerpt(joining.forum) +
                   " now: gave it the forum's last " + std::to_string(joining.given) +
                   " message(s)");
    }
    Finish(joining.folder, joining.forum);
    return true;
}

// Puts before the history, oldest first, the question of each answer in it
// whose thread does not start in it, when the forum's last kQuestionSearch
// messages before it hold that question: so the program lists the thread
// before the answer comes, and the answer joins it. False when the server
// did not answer.
bool NatsHistory::AddQuestions() {
    Joining& joining = *joining_;
    std::vector<std::uint64_t>& left = *joining.left;  // oldest first
    std::set<std::string> started, wanted;
    for (std::uint64_t sequence : left) {
        auto stored = joining.stored.find(sequence);
        if (stored == joining.stored.end()) continue;
        Result<ForumEntry> entry = ReadForumEntry(stored->second.get());
        auto thread = entry.ok() ? ThreadOf(entry->payload) : std::nullopt;
        if (thread && thread->first) started.insert(thread->second);
        if (thread && !thread->first && !started.contains(thread->second)) {
            wanted.insert(thread->second);
        }
    }
    if (wanted.empty() || left.empty() || left.front() <= 1) return true;
    StoredMessages older;
    std::optional<std::vector<std::uint64_t>> before =
        LastOfSubject(connection_, jetStream_, ForumSubject(joining.forum), left.front() - 1,
                      kQuestionSearch, &older);
    if (!before) return false;
    std::vector<std::uint64_t> questions;  // newest first
    for (auto sequence = before->rbegin(); sequence != before->rend() && !wanted.empty();
         ++sequence) {
        auto stored = older.find(*sequence);
        if (stored == older.end()) continue;
        Result<ForumEntry> entry = ReadForumEntry(stored->second.get());
        auto thread = entry.ok() ? ThreadOf(entry->payload) : std::nullopt;
        if (thread && thread->first && wanted.erase(thread->second) > 0) {
            questions.push_back(*sequence);
            joining.stored.insert(std::move(*stored));
        }
    }
    left.insert(left.begin(), questions.rbegin(), questions.rend());
    return true;
}

// The server did not give what the history needs: it is waited for, unless
// this login may not read the stream's messages at all, when the folder goes
// on without its history rather than holding up every delivery for good.
bool NatsHistory::Unread() {
    Joining& joining = *joining_;
    if (!LoginRefused(connection_, "STREAM.MSG.GET")) {
        unanswered_ = true;
        Pause("cannot read the history of forum " + Excerpt(joining.forum) +
              " from the server yet; " + serverDelay_.Said());
        return false;
    }
    log_->Line("this login may not read the stream's messages: " + folders_[joining.folder] +
               " gets " + Excerpt(joining.forum) + " from now on, without its history");
    Finish(joining.folder, joining.forum);
    return true;
}

// True when the stream is the one made at `created`, so that what was read
// of it before was of that stream: one made anew never has an old creation.
// False when it is another, gone, or the server does not answer.
bool NatsHistory::StreamIs(std::int64_t created) {
    jsStreamInfo* info = nullptr;
    jsOptions options = LookOptions();
    if (js_GetStreamInfo(&info, jetStream_, std::string(kStreamName).c_str(), &options, nullptr) !=
        NATS_OK) {
        return false;
    }
    bool same = info->Created == created;
    jsStreamInfo_Destroy(info);
    return same;
}

// Gets the oldest `taking` of what is left from the stream, unless a part is
// in hand already; false when the server did not give it.
bool NatsHistory::TakePart(std::size_t taking) {
    Joining& joining = *joining_;
    if (joining.taking != 0) return true;
    std::vector<std::uint64_t>& left = *joining.left;
    jsOptions options = LookOptions();
    for (auto sequence = left.rbegin(); sequence != left.rbegin() + taking; ++sequence) {
        // Got already while the history was looked for.
        if (auto got = joining.stored.extract(*sequence)) {
            joining.part.emplace_back(*sequence, std::move(got.mapped()));
            continue;
        }
        natsMsg* raw = nullptr;
        jsErrCode code = static_cast<jsErrCode>(0);
        natsStatus status = js_GetMsg(&raw, jetStream_, std::string(kStreamName).c_str(), *sequence,
                                      &options, &code);
        Message stored(raw, natsMsg_Destroy);
        if (status == NATS_NOT_FOUND || code == JSNoMessageFoundErr) continue;  // removed
        if (status != NATS_OK) {
            joining.part.clear();
            return false;
        }
        joining.part.emplace_back(*sequence, std::move(stored));
    }
    if (!StreamIs(joining.created)) {
        joining.part.clear();
        return false;
    }
    joining.taking = taking;
    return true;
}

// Gets the next part of the history from the stream, unless it is in hand
// already, and writes it into the inbox at once.
NatsHistory::Given NatsHistory::GivePart() {
    Joining& joining = *joining_;
    std::vector<std::uint64_t>& left = *joining.left;
    if (!TakePart(std::min(left.size(), kPart))) return Given::Unread;
    // A message that is no forum message was said when it went by live.
    std::vector<Delivery::Entry> entries;
    for (const auto& [sequence, message] : joining.part) {
        Result<ForumEntry> entry = ReadForumEntry(message.get());
        if (entry.ok()) entries.push_back({sequence, entry->name, entry->payload});
    }
    if (!entries.empty()) {
        Delivery::Outcome outcome = joining.delivery.Deliver(
            "history-" + std::to_string(joining.created) + "-" + HexBytes(joining.forum), entries,
            *log_);
        if (outcome.result == Delivery::Fate::Waiting) return Given::Kept;
        joining.given += outcome.reached;
    }
    std::uint64_t last = left[left.size() - joining.taking];
    Append("gave " + std::to_string(last), false);
    joining.delivery.Finished(last);
    joining.gave = last;
    left.resize(left.size() - joining.taking);
    joining.part.clear();
    joining.taking = 0;
    told_.clear();
    serverDelay_.Reset();
    unanswered_ = false;
    return Given::Gave;
}

// Gives a folder whose run of the program ended the forum's recent
// conversation again, in one write before what its inbox holds: those
// entries are the forum's last ones up to the history's end, so the last of
// the history that many are in the inbox already and are left out.
bool NatsHistory::GiveFront() {
    Joining& joining = *joining_;
    if (!TakePart(joining.left->size())) return Unread();
    std::vector<std::string_view> payloads;  // oldest first
    for (const auto& [sequence, message] : joining.part) {
        Result<ForumEntry> entry = ReadForumEntry(message.get());
        if (entry.ok()) payloads.push_back(entry->payload);
    }
    std::string inbox = InboxPath(folders_[joining.folder], joining.forum);
    std::size_t gave = 0, held = 0;
    Status put = CheckInbox(inbox);
    if (put.ok()) {
        put = PutBeforeEntries(inbox,
                               [&, stamp = HundredthsSinceMidnight()](std::size_t inInbox) {
                                   held = inInbox;
                                   gave = payloads.size() > held ? payloads.size() - held : 0;
                                   std::string bytes;
                                   for (std::size_t at = 0; at < gave; ++at)
                                       bytes += EntryBytes(payloads[at], stamp);
                                   return bytes;
                               },
                               {});
    }
    if (!put.ok() && FailureMayPass(put.error())) {
        Pause("cannot give " + Excerpt(inbox) + " the recent conversation yet: " + put.cause());
        return false;
    }
    if (!put.ok()) {
        log_->Line("cannot give " + Excerpt(inbox) + " the recent conversation: " +
                   Excerpt(put.cause()) + "; it gets the forum from now on");
    } else if (gave > 0) {
        log_->Line(folders_[joining.folder] + " starts anew on " + Excerpt(joining.forum) +
                   ": gave it the forum's last " + std::to_string(gave) +
                   " message(s) before the " + std::to_string(held) + " in its inbox");
    }
    told_.clear();
    serverDelay_.Reset();
    Finish(joining.folder, joining.forum);
    return true;
}

// A run of the program that ended, in a folder, makes its next run a
// newcomer to every forum the folder had: the run that starts after it (or
// has started already, when the relay did not see the end) is given the
// recent conversation again. A run first seen is only recorded.
void NatsHistory::NoticeRuns() {
    for (std::size_t at = 0; at < folders_.size() && failure_.ok(); ++at) {
        std::string run = ProgramRun(folders_[at]);
        auto seen = runs_.find(keys_[at]);
        if (seen != runs_.end() && seen->second == run) continue;
        if (seen != runs_.end() && !seen->second.empty()) Again(keys_[at]);
        Append("run " + HexBytes(keys_[at]) + " " + (run.empty() ? "-" : run), true);
        runs_[keys_[at]] = run;
    }
}

void NatsHistory::Again(const std::string& folderKey) {
    for (auto pair = had_.begin(); pair != had_.end();) {
        if (pair->first != folderKey) {
            ++pair;
            continue;
        }
        Append("again " + HexBytes(pair->second) + " " + HexBytes(pair->first), true);
        again_.insert(*pair);
        pair = had_.erase(pair);
    }
}

void NatsHistory::Finish(std::size_t folder, const std::string& forum) {
    Append("had " + HexBytes(forum) + " " + HexBytes(keys_[folder]), true);
    had_.insert({keys_[folder], forum});
    again_.erase({keys_[folder], forum});
    joining_.reset();
    retryAt_ = {};
    unanswered_ = false;
}

// Adds `line` to the record; a failure is kept in failure_, which ends the
// history for good.
void NatsHistory::Append(const std::string& line, bool sync) {
    if (!failure_.ok()) return;
    if (!WriteAll(record_.Get(), line + "\n")) {
        int failed = errno;
        failure_ =
            Status::Failed("cannot write " + recordPath_ + ": " + std::strerror(failed), failed);
        return;
    }
    failure_ = SyncRecord(record_.Get(), sync ? Lasts::PowerCut : Lasts::Kill, recordPath_);
}

void NatsHistory::Pause(const std::string& problem) {
    retryAt_ = Clock::now() + serverDelay_.Next();
    if (problem == told_) return;
    log_->Line(problem);
    told_ = problem;
}

}  // namespace forumwright
