// How forums, machines and entries are named on the NATS server.
//
// Every forum travels in one JetStream stream, one subject per forum. Forum
// names meet ignoring ASCII letter case, as inboxes do, so a subject carries
// the name with its ASCII letters upper-cased; and since a subject token may
// hold no space, ".", "*" or ">" and must not be empty, the token is that
// name in hexadecimal, two upper-case digits a byte. The name as the sender
// typed it travels, also in hexadecimal, in the header kForumHeader, so the
// receiving side can create an inbox under it.
//
// A machine publishes under a subject of its own, the forum's token and its
// name after it, which its login alone may publish to (ServerLogins.h): so
// the origin that a receiver reads from the subject is the machine that
// sent it, and a number that travels beside it in kNumberHeader is that
// machine's count of its own entries. The subject of the forum alone, which
// relays of an earlier version publish to, carries no origin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace forumwright {

inline constexpr std::string_view kStreamName = "UVO_FORUMS";
inline constexpr std::string_view kSubjectPrefix = "uvo.forum.";
inline constexpr std::string_view kForumHeader = "Uvo-Forum";
// The origin again, as the subject names it, and the origin's number of the
// entry, in decimal: the header pair of a numbered entry.
inline constexpr std::string_view kOriginHeader = "Uvo-Origin";
inline constexpr std::string_view kNumberHeader = "Uvo-Number";

// Two upper-case hexadecimal digits for every byte of `bytes`.
std::string HexBytes(std::string_view bytes);
// The bytes that HexBytes gave, or nothing for a text that is empty, of odd
// length or holds anything but the digits 0-9 and A-F.
std::optional<std::string> BytesFromHex(std::string_view hex);

// "uvo.forum." + the hexadecimal of the name's ASCII upper-cased form.
// `forumName` is not empty (IsInboxName holds).
std::string ForumSubject(std::string_view forumName);

// ForumSubject + "." + `machine` (IsMachineName holds): where `machine`
// publishes its numbered entries.
std::string OriginSubject(std::string_view forumName, std::string_view machine);

// The upper-cased forum name that a subject of ForumSubject or OriginSubject
// carries, or nothing for any other subject.
std::optional<std::string> FoldedForumOfSubject(std::string_view subject);

// The machine that a subject of OriginSubject names; nothing for any other
// subject.
std::optional<std::string> OriginOfSubject(std::string_view subject);

// Where the server answers the requests of `owner` (the machine, or the
// user of a login that serves none): "_INBOX_<owner>", so that a login may be
// let subscribe under its own prefix alone and read no other client's
// replies. Empty, the client's default, for an owner that IsMachineName
// does not accept.
std::string InboxPrefix(std::string_view owner);

// The ID under which the server recognised a publish made again after a
// crash before entries were named by a keyed hash (OutboxRecord.h): the
// machine, the outbox's epoch and the entry's spool serial and offset.
// Anyone who reads the stream can work out the next one, so it names only
// the entries that a relay of that version may have published already.
std::string MessageId(std::string_view machine, std::uint64_t epoch, std::uint64_t serial,
                      std::uint64_t offset);

}  // namespace forumwright
