// Every file name the system forms or recognises, and the rules that find a
// forum's inbox. One module owns them so that the program, the relay and the
// exit deletion can never disagree about what a name means.
//
// Files of a program folder:
//   "<forum name>"        a forum inbox (any name IsInboxName accepts)
//   "<hex>.Thread"        a thread file, hex in upper case (ThreadFileName)
// Files of WorkDir:
//   "UVOC/Input.POF"      the console's queue
//   "UVOC/Spool<hex>.POF" the queue as the relay took it, hex its serial
//   "UVOC/Spool.mark"     (how far the relay got)
//   "UVOC/Nats-<machine>.outbox"  the epoch of a machine's message IDs
//   "UVOC/Nats-<machine>.done"    how far a machine has read the stream
//   "UVOC/Nats-<machine>.history" which folders had which forum's history
//                                 (and ".history.kept" while one is written)
//   "tmp<hex>.SWP"        a scratch copy made while an entry is dropped
//
// Nothing here but InboxPath and CheckInbox looks at the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "storage/Status.h"

namespace forumwright {

// The console's folder inside WorkDir, and the queue file inside it.
inline constexpr std::string_view kConsoleFolderName = "UVOC";
inline constexpr std::string_view kQueueFileName = "Input.POF";
// The mark of the relay's spools, beside the queue, and the record of the
// folders that took an entry it keeps (console/Delivery.h).
inline constexpr std::string_view kSpoolMarkName = "Spool.mark";
inline constexpr std::string_view kSpoolKeptName = "Spool.kept";

// Letters, digits, "-" and "_", at most 64 of them: a name the relay
// across machines may go by, fit for a durable consumer's name, for
// message IDs and for the file names below.
bool IsMachineName(std::string_view name);

// The relay's state across machines, one pair per machine name.
std::string OutboxStateName(std::string_view machine);
std::string InboxMarkName(std::string_view machine);
std::string InboxKeptName(std::string_view machine);
std::string OriginRecordName(std::string_view machine);
std::string SentRecordName(std::string_view machine);
std::string HistoryRecordName(std::string_view machine);

// Upper-case hexadecimal without leading zeros; zero is "0".
std::string HexNumber(unsigned long long number);

// ASCII letters only, whatever the locale: no locale's rules (a Turkish
// dotless i, a byte of a multi-byte character) can make two names meet
// that the file names of another system would keep apart.
std::string AsciiUpper(std::string_view text);
bool EqualIgnoringAsciiCase(std::string_view first, std::string_view second);

// HexNumber(threadNumber) + ".Thread".
std::string ThreadFileName(unsigned threadNumber);
// Hexadecimal digits and ".thread", letters in any case: the names that
// ThreadFileName forms, as a file system that ignores case would see them.
bool IsThreadFileName(std::string_view name);

// "tmp" + HexNumber(counter) + ".SWP".
std::string ScratchFileName(unsigned counter);
// "Spool" + HexNumber(serial) + ".POF": the queue as the relay took it.
std::string SpoolFileName(unsigned long long serial);
// The serial of a name that SpoolFileName forms, exactly as it forms it;
// nothing for any other name.
std::optional<unsigned long long> SpoolSerial(std::string_view name);
// "tmp", hexadecimal digits and ".swp", letters in any case.
bool IsScratchFileName(std::string_view name);

// False for names that would make an inbox of something else: the empty
// name, ".", "..", a name holding "/" or a NUL byte, a thread file's or a
// scratch file's name.
bool IsInboxName(std::string_view forumName);

// `folder` + "/" + the file name that serves as the inbox of `forumName`:
// the file of that exact name; else, as on a file system that ignores case,
// an entry of `folder` whose name differs only in ASCII letter case (the
// first in byte order when several do); else the name as typed, still to be
// created. A folder that cannot be listed gives the name as typed.
std::string InboxPath(const std::string& folder, std::string_view forumName);

// Ok when the file at `path` may be read, dropped or appended to as an
// inbox: a missing file or a plain file without execute permission; else
// failed, with why. A folder, a pipe, a device, a program or a symbolic
// link (even one to a plain file) is never an inbox, whatever name the user
// typed.
Status CheckInbox(const std::string& path);

// `folder` + "/" + ThreadFileName(threadNumber).
std::string ThreadFilePath(const std::string& folder, unsigned threadNumber);

}  // namespace forumwright
