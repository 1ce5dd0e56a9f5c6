/*
 * Gives the fault tests a program folder and a WorkDir, each a TempFolder removed with the
 * fixture, plus the checks run over them after each crash. Stray checks go by file name: anything
 * besides the inbox, the thread files and the console folder's lasting records counts as a stray.
 * A drop over a scratch inbox runs before the listing, so leftovers that a drop sweeps up are not
 * reported. What the relay still owes is rebuilt from its spool files, its mark and the queue.
 */
#include "tests/faults/FaultFolders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>

#include "console/local/RecentConversation.h"
#include "storage/Declarations.h"
#include "storage/Drop.h"
#include "storage/File.h"
#include "storage/Names.h"

namespace forumwright::testing {

// The console folder is made up front so that the queue and spools have their folder; the result
// of mkdir is ignored.
FaultFolders::FaultFolders() { ::mkdir(ConsoleFolderIn(work_.Path()).c_str(), 0700); }

std::string FaultFolders::Queue() const { return places_.QueueFile; }

std::string FaultFolders::Thread(unsigned number) const {
    return ThreadFilePath(program_.Path(), number);
}

std::vector<std::string> FaultFolders::Strays() const {
    std::vector<std::string> strays;
    for (const std::string& name : FileNames(program_.Path())) {
        // Only the inbox and the thread files belong in the program folder.
        if (name != "Agorant" && !name.ends_with(".Thread")) strays.push_back(program_ / name);
    }
    for (const std::string& name : FileNames(work_.Path())) {
        if (name != "UVOC") strays.push_back(work_ / name);
    }
    for (const std::string& name : FileNames(work_ / "UVOC")) {
        // The spool's mark and the records of the recent conversation stay
        // for good; the spool itself must go once used up.
        if (name != "Input.POF" && name != "Spool.mark" && name != kRecentRecordName &&
            name != kRunsRecordName) {
            strays.push_back(work_ / ("UVOC/" + name));
        }
    }
    return strays;
}

std::vector<std::string> FaultFolders::StraysAfterADrop() const {
    std::string other = program_ / "Other";
    // Two entries, so that the drop leaves one behind; the file is then removed so that it is not
    // itself listed.
    WriteBytes(other, "--- Entry 0\r\nMSG; x\r\n--- Entry 0\r\nMSG; y\r\n");
    DropFirstEntry(other, ReadFirstEntry(other), work_.Path());
    std::remove(other.c_str());
    return Strays();
}

void FaultFolders::RemoveStrays() const {
    for (const std::string& path : Strays()) std::remove(path.c_str());
}

std::string FaultFolders::QueueLeft() const {
    std::string mark =
        Exists(work_ / "UVOC/Spool.mark") ? ReadBytes(work_ / "UVOC/Spool.mark") : "";
    // A mark is 34 bytes: 16 hex digits of serial at 0, 16 of offset at 17, and one more byte. Any
    // other size counts as damaged, and every spool is then read whole.
    bool marked = mark.size() == 34;
    unsigned long long markSerial = marked ? std::stoull(mark.substr(0, 16), nullptr, 16) : 0;
    std::size_t markOffset = marked ? std::stoull(mark.substr(17, 16), nullptr, 16) : 0;
    std::vector<unsigned long long> serials;
    for (const std::string& name : FileNames(Uvoc())) {
        if (auto serial = SpoolSerial(name)) serials.push_back(*serial);
    }
    std::sort(serials.begin(), serials.end());
    std::string left;
    for (unsigned long long serial : serials) {
        // Spools older than the marked one are used up and skipped.
        if (marked && serial < markSerial) continue;
        std::string spooled = ReadBytes(Uvoc() + "/" + SpoolFileName(serial));
        // E.g. a mark with serial 2 and offset 10 skips the first 10 bytes of spool 2 and keeps
        // spool 3 whole.
        std::size_t offset = marked && serial == markSerial ? markOffset : 0;
        // An offset past the end takes the whole spool instead of throwing from substr.
        left += offset <= spooled.size() ? spooled.substr(offset) : spooled;
    }
    return left + (Exists(Queue()) ? ReadBytes(Queue()) : "");
}

void FaultFolders::RemoveSpools() const {
    for (const std::string& name : FileNames(Uvoc())) {
        // Only files SpoolSerial recognizes, and the mark, are removed; the records of the recent
        // conversation stay.
        if (SpoolSerial(name) || name == "Spool.mark") std::remove((Uvoc() + "/" + name).c_str());
    }
}

std::string ExpectOneOf(const std::string& path, const std::vector<std::string>& allowed) {
    // A missing file reads as kMissing, so a test can list absence among the allowed outcomes.
    std::string bytes = Exists(path) ? Unstamped(ReadBytes(path)) : kMissing;
    for (const std::string& one : allowed) {
        if (bytes == one) return "";
    }
    return path + " holds \"" + bytes + "\"\n";
}

std::string ExpectNone(const std::string& what, const std::vector<std::string>& names) {
    if (names.empty()) return "";
    std::string text = what + ":";
    for (const std::string& name : names) text += " " + name;
    return text + "\n";
}

// Entry("MSG; one") gives "--- Entry S\r\nMSG; one\r\n", the form Unstamped produces.
std::string Entry(const std::string& text) { return "--- Entry S\r\n" + text + "\r\n"; }

std::vector<std::string> LogLines(const std::string& log) {
    // Matches a leading ten-character date and eight-character time followed by a space, so logs
    // compare across runs.
    static const std::regex kTime("^[0-9-]{10} [0-9:]{8} ");
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(std::regex_replace(line, kTime, ""));
    }
    return lines;
}

}  // namespace forumwright::testing
