// A machine that several users share: WorkDir may be a folder they all can
// write to (TMP=/tmp), so another user can make the console's folder first
// or put links where the user's files belong. Each case plants that, with
// real ownership where it matters, and runs against it what the user runs:
// the program's send and tick, the relay on this machine alone and the
// relay across machines with a real nats-server. Whatever the case, a file
// outside is neither written nor read, a refusal is one clear line, and the
// user's own text is never lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/ExitCodes.h"
#include "forum/ConsoleTexts.h"
#include "forum/MemoryThreadList.h"
#include "forum/Poll.h"
#include "forum/QueuedSend.h"
#include "storage/Names.h"
#include "tests/ChildProcess.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"

namespace forumwright {
namespace {

using testing::ReadBytes;
using testing::RelayMachine;
using testing::TempFolder;
using testing::WaitUntil;
using testing::WriteBytes;

// The user's file that a link points at, made so that one read through
// the link would show: as an inbox, its first entry lists a thread; as a
// queue or a spool, its second is delivered.
const std::string kVictimBytes =
    "--- Entry 1\r\nMSG; the victim's secret\r\n"
    "--- Entry 2\r\nSPREAD Agorant:MSG; the victim's secret\r\n";

// What the case plants, in a machine's folders, pointing at `victim`.
using Planting = std::function<void(const RelayMachine&, const std::string& victim)>;

void Link(const std::string& target, const std::string& path) {
    if (::symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("symlink " + path);
}

// The console's folder made again with `mode`, owned by another user when
// `nobody`; `then` plants inside it.
Planting ConsoleFolder(mode_t mode, bool nobody, const char* linkedName = nullptr) {
    return [=](const RelayMachine& machine, const std::string& victim) {
        std::string folder = machine.WorkDir() + "/UVOC";
        std::filesystem::remove_all(folder);
        if (::mkdir(folder.c_str(), 0700) != 0 || ::chmod(folder.c_str(), mode) != 0) {
            throw std::runtime_error("cannot make " + folder);
        }
        if (linkedName) Link(victim, folder + "/" + linkedName);
        if (nobody && ::chown(folder.c_str(), testing::kNobody, testing::kNobody) != 0) {
            throw std::runtime_error("cannot give " + folder + " away");
        }
    };
}

// A link named `name` in the user's own console folder or program folder.
Planting LinkIn(bool programFolder, std::string name) {
    return [=](const RelayMachine& machine, const std::string& victim) {
        std::string folder = programFolder ? machine.Folder() : machine.WorkDir() + "/UVOC";
        Link(victim, folder + "/" + name);
    };
}

struct Case {
    const char* label;
    bool needsRoot;
    Planting plant;
    // What each run must show: for the send, the start of its refusal (empty:
    // it goes); for the relay alone, its exit code and a line of its log;
    // for the relay across machines, the exit code it ends with by itself
    // (-1: it keeps running) and a line of its log (empty: none looked for).
    std::string sendRefusal;
    int aloneExit;
    std::string aloneLine;
    int acrossExit;
    std::string acrossLine;

    // Refused as a whole: nothing may be added to the console's folder.
    bool FolderRefused() const { return sendRefusal.starts_with("cannot use folder"); }
};

// Placeholders in the expected texts: W the machine's WorkDir, P its
// program folder, L "Too many levels of symbolic links".
std::string Expand(std::string text, const RelayMachine& machine) {
    for (auto [mark, value] : {std::pair<char, std::string>{'W', machine.WorkDir()},
                               {'P', machine.Folder()},
                               {'L', "Too many levels of symbolic links"}}) {
        for (std::size_t at; (at = text.find(std::string("{") + mark + "}")) != std::string::npos;)
            text.replace(at, 3, value);
    }
    return text;
}

const std::string kOthersWrite =
    "cannot use folder {W}/UVOC: other users may write to it (mode 777); chmod 700 makes it "
    "yours alone";
const std::string kAnotherUsers =
    "cannot use folder {W}/UVOC: it belongs to another user (uid 65534)";

std::vector<Case> Cases() {
    return {
        {"a console folder of another user", true, ConsoleFolder(0755, true), kAnotherUsers,
         kExitUnusable, kAnotherUsers, kExitUnusable, kAnotherUsers},
        {"a console folder of another user, writable by all, the queue in it a link", true,
         ConsoleFolder(0777, true, "Input.POF"), kAnotherUsers, kExitUnusable, kAnotherUsers,
         kExitUnusable, kAnotherUsers},
        {"a console folder writable by all", false, ConsoleFolder(0777, false), kOthersWrite,
         kExitUnusable, kOthersWrite, kExitUnusable, kOthersWrite},
        {"the queue a link", false, LinkIn(false, "Input.POF"),
         "AppendEntry {W}/UVOC/Input.POF: {L}", kExitStuck, "cannot lock {W}/UVOC/Input.POF: {L}",
         -1, "cannot lock {W}/UVOC/Input.POF: {L}"},
        {"a spool a link", false, LinkIn(false, "Spool1.POF"), "", kExitStuck,
         "cannot open {W}/UVOC/Spool1.POF: {L}", -1, "cannot open {W}/UVOC/Spool1.POF: {L}"},
        {"the spool's mark a link", false, LinkIn(false, "Spool.mark"), "", kExitStuck,
         "cannot open {W}/UVOC/Spool.mark: {L}", -1, "cannot open {W}/UVOC/Spool.mark: {L}"},
        {"the record of what was read a link", false, LinkIn(false, InboxMarkName("m")), "",
         kExitDone, "", kExitUnusable, "cannot open {W}/UVOC/Nats-m.done: {L}"},
        {"the record of what was published a link", false, LinkIn(false, OutboxStateName("m")), "",
         kExitDone, "", kExitUnusable, "cannot open {W}/UVOC/Nats-m.outbox: {L}"},
        {"the inbox a link", false, LinkIn(true, "Agorant"), "", kExitDone,
         "skipped an entry for {P}/Agorant: a symbolic link", -1,
         "skipped an entry for {P}/Agorant: a symbolic link"},
        {"a thread file a link", false, LinkIn(true, "0.Thread"), "", kExitDone, "", -1, ""},
    };
}

class PlantedFilesTest : public ::testing::Test {
  protected:
    // A machine with the case planted, and the user's file it points at.
    std::unique_ptr<RelayMachine> Planted(const Case& c) {
        auto machine = std::make_unique<RelayMachine>(UVO_CONSOLE, "m");
        WriteBytes(victim_, kVictimBytes);
        c.plant(*machine, victim_);
        return machine;
    }

    static bool Skipped(const Case& c) {
        if (!c.needsRoot || ::geteuid() == 0) return false;
        std::cout << "[ SKIPPED  ] " << c.label << ": needs root to plant as another user\n";
        return true;
    }

    static std::vector<std::string> ConsoleFolderNames(const RelayMachine& machine) {
        return testing::FileNames(machine.WorkDir() + "/UVOC");
    }

    // The relay said `line` (with its placeholders), or, where the case
    // expects none, delivered the user's message into the inbox.
    static void ExpectOutcome(const RelayMachine& machine, const std::string& line) {
        if (line.empty()) {
            EXPECT_EQ(machine.Inbox("Agorant"), std::vector<std::string>{"MSG; mine\r\n"})
                << machine.Log();
        } else {
            EXPECT_NE(machine.Log().find("uvo-console: " + Expand(line, machine) + "\n"),
                      std::string::npos)
                << machine.Log();
        }
    }

    // Nothing outside written or read: the victim's file is as it was, and
    // its message reached no file of the machine's.
    void ExpectVictimUntouched(const RelayMachine& machine) {
        EXPECT_EQ(ReadBytes(victim_), kVictimBytes);
        for (const std::string& name : testing::FileNames(machine.Folder())) {
            std::string path = machine.Folder() + "/" + name;
            struct stat status;
            if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
                EXPECT_EQ(ReadBytes(path).find("victim's secret"), std::string::npos) << name;
            }
        }
    }

    TempFolder outside_;
    std::string victim_ = outside_ / "victim";
};

// The program's send: refused sends give the line its tool tip shows, so
// the message stays in the box; a send that goes lands in the queue only.
// Then its tick, on the inbox and the thread file a case may have planted.
TEST_F(PlantedFilesTest, TheProgram) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.label);
        if (Skipped(c)) continue;
        auto machine = Planted(c);
        Status sent = AppendToQueue(machine->Queue(), NewThreadLine("Agorant", "mine"));
        EXPECT_EQ(sent.cause(), Expand(c.sendRefusal, *machine));

        WriteBytes(machine->Folder() + "/Chess", "--- Entry 1\r\nMSG; Opening\r\n");
        Declarations places{machine->WorkDir(), machine->Queue(), machine->Folder()};
        MemoryThreadList threads;
        for (const char* forum : {"Agorant", "Chess"}) PollInbox(places, forum, threads);
        EXPECT_EQ(threads.Titles(), std::vector<std::string>{"Opening"});
        threads.Select(0);
        EXPECT_EQ(ThreadViewText(machine->Folder(), threads).text.find("victim"),
                  std::string::npos);
        ExpectVictimUntouched(*machine);
    }
}

// The relay takes what the program sent, when it could send, and delivers
// it into the inbox, unless the case stops it with its line.
TEST_F(PlantedFilesTest, TheRelayOnThisMachine) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.label);
        if (Skipped(c)) continue;
        auto machine = Planted(c);
        if (c.sendRefusal.empty()) machine->Send("Agorant", "mine");
        std::vector<std::string> planted = ConsoleFolderNames(*machine);
        EXPECT_EQ(machine->RunOnce(), c.aloneExit) << machine->Log();
        ExpectOutcome(*machine, c.aloneLine);
        if (c.FolderRefused()) {
            EXPECT_EQ(ConsoleFolderNames(*machine), planted);
        }
        ExpectVictimUntouched(*machine);
    }
}

// The same across machines, each case with a server of its own, so that no
// case meets what another sent.
TEST_F(PlantedFilesTest, TheRelayAcrossMachines) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.label);
        if (Skipped(c)) continue;
        testing::NatsServer server;
        auto machine = Planted(c);
        if (c.sendRefusal.empty()) machine->Send("Agorant", "mine");
        // An inbox there, so that the machine follows the forum.
        std::string inbox = machine->Folder() + "/Agorant";
        struct stat status;
        if (::lstat(inbox.c_str(), &status) != 0) WriteBytes(inbox, "");
        std::vector<std::string> planted = ConsoleFolderNames(*machine);
        machine->Start(server.Url());
        if (c.acrossExit == -1) {
            std::string line = Expand(c.acrossLine, *machine);
            EXPECT_TRUE(WaitUntil([&] {
                return line.empty() ? !machine->Inbox("Agorant").empty()
                                    : machine->Log().find(line) != std::string::npos;
            })) << machine->Log();
            EXPECT_EQ(machine->Stop(), kExitDone) << machine->Log();
        } else {
            EXPECT_EQ(machine->Wait(std::chrono::seconds(30)), c.acrossExit) << machine->Log();
        }
        if (c.FolderRefused()) {
            EXPECT_EQ(ConsoleFolderNames(*machine), planted);
        }
        ExpectOutcome(*machine, c.acrossLine);
        ExpectVictimUntouched(*machine);
    }
}

}  // namespace
}  // namespace forumwright
