// The relay as a process of its own, started from a copy beside which its
// own participant folder lies, as forumwright and uvo-console stand in the
// build folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <string_view>
#include <thread>

#include "console/Arguments.h"
#include "console/ExitCodes.h"
#include "console/RelayLog.h"
#include "console/Spool.h"
#include "forum/ConsoleTexts.h"
#include "forum/MemoryThreadList.h"
#include "forum/Poll.h"
#include "forum/QueuedSend.h"
#include "storage/Declarations.h"
#include "storage/File.h"
#include "storage/Names.h"
#include "storage/RelayStateRecord.h"
#include "tests/ChildProcess.h"
#include "tests/Must.h"
#include "tests/TestFiles.h"

// The test's environment is passed on to each spawned relay, less any UVO variable.
extern char** environ;

namespace forumwright {
namespace {

using testing::EntryTexts;
using testing::Exists;
using testing::ReadBytes;
using testing::TempFolder;
using testing::Unstamped;
using testing::WaitUntil;
using testing::WriteBytes;
using Texts = std::vector<std::string>;

// Waits for the process and gives its exit status, or 128 plus the signal number when a signal
// ended it, as a shell reports it. Gives -1 when waitpid fails.
int ExitCode(pid_t process) {
    int status = 0;
    if (::waitpid(process, &status, 0) != process) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class RelayProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* folder : {"own", "other", "work"}) {
            std::filesystem::create_directory(root_ / folder);
        }
        // Each test gets its own copy of the built relay (the path UVO_CONSOLE names) inside
        // root_/own. With no folder arguments the relay serves that folder, as the tests that
        // Start({}) show.
        std::filesystem::copy_file(UVO_CONSOLE, relay_);
    }

    // Starts the relay with `arguments`, its standard error going to Log().
    pid_t Start(const Texts& arguments) {
        // argv starts with the copy's path and ends with the null pointer that posix_spawn needs.
        std::vector<char*> argv{relay_.data()};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            // Any UVO from the test's own environment is dropped, so the relay's work folder is
            // always workDir_.
            if (!std::string_view(*variable).starts_with("UVO=")) environment.push_back(*variable);
        }
        // environment points into uvo, which must outlive the posix_spawn call.
        std::string uvo = "UVO=" + workDir_;
        environment.push_back(uvo.data());
        environment.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                           0644);
        pid_t process = -1;
        if (::posix_spawn(&process, relay_.c_str(), &actions, nullptr, argv.data(),
                          environment.data()) != 0) {
            // A failed spawn gives -1; the tests that start many relays check for it with
            // ASSERT_NE.
            process = -1;
        }
        ::posix_spawn_file_actions_destroy(&actions);
        return process;
    }
    int Run(const Texts& arguments) { return ExitCode(Start(arguments)); }
    // The log as written: every line starts with the date and time.
    std::string TimedLog() const { return Exists(log_) ? ReadBytes(log_) : ""; }
    // The log's problems: without the times, and without the lines that
    // say when the relay started and stopped.
    std::string Log() const {
        // Strips the leading date and time from each line, so the text can be compared exactly.
        static const std::regex kTime("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ",
                                      std::regex::multiline);
        // Drops the started and stopped lines, leaving only the problems.
        static const std::regex kStartStop("^uvo-console: (started|stopped); .*\n",
                                           std::regex::multiline);
        return std::regex_replace(std::regex_replace(TimedLog(), kTime, ""), kStartStop, "");
    }
    // Every entry handed out: the queue taken or empty, and no spool left.
    bool QueueEmpty() const {
        // SpoolSerial recognizes a spool file by its name; none may remain.
        Texts names = testing::FileNames(root_ / "work/UVOC");
        return testing::EmptyOrGone(queue_) &&
               std::none_of(names.begin(), names.end(),
                            [](const std::string& name) { return SpoolSerial(name).has_value(); });
    }

    TempFolder root_;
    // The relay's WorkDir.
    std::string workDir_ = root_ / "work";
    // Built from workDir_, which is declared above it, as root_ is before both.
    std::string queue_ = QueueFileIn(workDir_);
    std::string relay_ = root_ / "own/uvo-console";
    std::string log_ = root_ / "relay.log";
};

TEST_F(RelayProcessTest, ExitCodesAndOneLineErrors) {
    WriteBytes(root_ / "file", "");
    // In each case the work folder and arguments are set, then the exit code and the problem lines
    // are compared. A work folder that is a file makes the relay fail on its UVOC subfolder.
    struct Case {
        Texts arguments;
        std::string workDir;
        int exitCode;
        std::string log;
    } cases[] = {
        {{"--once"}, root_ / "work", kExitDone, ""},
        {{"--bogus"},
         root_ / "work",
         kExitUsage,
         "uvo-console: The following argument was not expected: --bogus\n" +
             std::string(kUsageText)},
        {{"--once", root_ / "missing"},
         root_ / "work",
         kExitUnusable,
         "uvo-console: cannot use folder " + root_ / "missing" + ": No such file or directory\n"},
        {{"--once", root_ / "file"},
         root_ / "work",
         kExitUnusable,
         "uvo-console: cannot use folder " + root_ / "file" + ": Not a directory\n"},
        {{"--once"},
         root_ / "file",
         kExitUnusable,
         "uvo-console: cannot use folder " + root_ / "file/UVOC" + ": Not a directory\n"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(log_);
        // Start reads workDir_ when it builds UVO, so this points the next run at the case's work
        // folder.
        workDir_ = c.workDir;
        EXPECT_EQ(Run(c.arguments), c.exitCode) << c.log;
        EXPECT_EQ(Log(), c.log);
    }
    // The successful runs created UVOC under the work folder.
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "work/UVOC"));

    std::filesystem::remove(log_);
    workDir_ = root_ / "work";
    testing::Must(AppendEntry(queue_, NewThreadLine("Agorant", "counted")));
    EXPECT_EQ(Run({"--once"}), kExitDone);
    // With one entry, the whole timed log is a started line naming the queue and a stopped line
    // counting one delivery.
    EXPECT_TRUE(std::regex_match(
        TimedLog(), std::regex("[0-9-]{10} [0-9:]{8} uvo-console: started; serves " + queue_ +
                               " into [^\n]+\n"
                               "[0-9-]{10} [0-9:]{8} uvo-console: stopped; delivered 1 "
                               "entries, skipped 0\n")))
        << TimedLog();
}

TEST_F(RelayProcessTest, OneRelayPerQueueAndACleanStop) {
    std::filesystem::create_directory(root_ / "work/UVOC");
    // For each signal, the running relay drains the queue, a second --once relay is refused with
    // kExitAlreadyServed, and the signal stops the first relay with kExitDone.
    for (int signal : {SIGTERM, SIGINT}) {
        testing::Must(AppendEntry(queue_, NewThreadLine("Agorant", "serving")));
        pid_t relay = Start({});
        ASSERT_TRUE(WaitUntil([&] { return QueueEmpty(); })) << signal;
        EXPECT_EQ(Run({"--once"}), kExitAlreadyServed) << signal;
        ::kill(relay, signal);
        EXPECT_EQ(ExitCode(relay), kExitDone) << signal;
    }
    // One refusal line per signal, and nothing else.
    EXPECT_EQ(Log(), "uvo-console: another uvo-console already serves " + root_ / "work/UVOC\n" +
                         "uvo-console: another uvo-console already serves " +
                         root_ / "work/UVOC\n");
}

// A send reaches the inboxes while the relay waits, also one named in other
// letter case in the second folder.
TEST_F(RelayProcessTest, DeliversSendsAsTheyCome) {
    // The other folder's existing AGORANT takes the entries there; the own folder gets a new
    // Agorant file.
    WriteBytes(root_ / "other/AGORANT", "");
    std::filesystem::create_directory(root_ / "work/UVOC");
    pid_t relay = Start({root_ / "own", root_ / "other"});
    Texts expected;
    for (int i = 0; i < 20; ++i) {
        std::string message = "send " + std::to_string(i);
        testing::Must(AppendEntry(queue_, NewThreadLine("Agorant", message)));
        expected.push_back("MSG; " + message + "\r\n");
        // Each send is awaited before the next one is made, so every delivery happens while the
        // relay waits rather than in a single drain.
        EXPECT_TRUE(WaitUntil([&] {
            return EntryTexts(ReadBytes(root_ / "other/AGORANT")) == expected;
        })) << message;
    }
    ::kill(relay, SIGTERM);
    EXPECT_EQ(ExitCode(relay), kExitDone);
    EXPECT_EQ(EntryTexts(ReadBytes(root_ / "own/Agorant")), expected);
    EXPECT_FALSE(Exists(root_ / "other/Agorant"));
    EXPECT_EQ(Log(), "");
}

// A send waits in the queue for as long as no relay runs, and counts as
// delivered once one has taken it: with the relay stopped, started, stopped
// and started again. The relay's status record says it serves while it
// runs, and that it stopped once it has.
TEST_F(RelayProcessTest, ASendCountsAsQueuedUntilARelayTakesIt) {
    std::filesystem::create_directory(root_ / "work/UVOC");
    // later lies beyond the delivery patience, so a send still queued by then counts as waiting,
    // while one a relay has taken does not.
    auto later = [] { return SendClock::now() + kDeliveryPatience + std::chrono::seconds(1); };
    for (const char* message : {"first", "second"}) {
        testing::Must(AppendEntry(queue_, NewThreadLine("Agorant", message)));
        std::optional<QueuedSend> send = NoteSend(queue_, SendClock::now());
        ASSERT_TRUE(send) << message;
        // No relay runs yet, so the send is not waiting now but will be past the patience.
        EXPECT_FALSE(StillWaiting(queue_, *send, SendClock::now())) << message;
        EXPECT_TRUE(StillWaiting(queue_, *send, later())) << message;
        pid_t relay = Start({root_ / "own"});
        EXPECT_TRUE(WaitUntil([&] { return !StillWaiting(queue_, *send, later()); })) << message;
        // While the relay runs, its state record says Serving and holds its own pid.
        std::optional<RelayStateRecord> status = ReadRelayState(root_ / "work/UVOC");
        ASSERT_TRUE(status) << message;
        EXPECT_EQ(status->state, RelayState::Serving) << message;
        EXPECT_EQ(status->pid, relay) << message;
        EXPECT_TRUE(RelayRuns(*status)) << message;
        ::kill(relay, SIGTERM);
        EXPECT_EQ(ExitCode(relay), kExitDone) << message;
        status = ReadRelayState(root_ / "work/UVOC");
        ASSERT_TRUE(status) << message;
        EXPECT_EQ(status->state, RelayState::Stopped) << message;
        // A Stopped record makes WaitingCause ask whether the relay runs.
        EXPECT_EQ(WaitingCause(status), "Queued, not yet delivered: is uvo-console running?");
    }
    EXPECT_EQ(EntryTexts(ReadBytes(root_ / "own/Agorant")),
              (Texts{"MSG; first\r\n", "MSG; second\r\n"}));
}

// What the program sends comes back through its own inbox as a thread and
// an answer, byte for byte.
TEST_F(RelayProcessTest, TheProgramsSendsComeBackAsAThreadAndAnAnswer) {
    // program stands for the forum program: same work folder and queue, with root_/own as its
    // folder.
    Declarations program{workDir_, queue_, root_ / "own"};
    std::filesystem::create_directory(root_ / "work/UVOC");
    pid_t relay = Start({});
    MemoryThreadList threads;
    // Polls the inbox into threads at each try, as the program would, until done holds.
    auto polledUntil = [&](const std::function<bool()>& done) {
        return WaitUntil([&] {
            PollInbox(program, "Agorant", threads);
            return done();
        });
    };
    // The forum name has spaces around it, yet the thread still lands in the Agorant inbox the
    // program polls.
    testing::Must(AppendEntry(queue_, NewThreadLine(" Agorant ", "Lunch at noon")));
    EXPECT_TRUE(polledUntil([&] { return threads.Count() == 1; }));
    testing::Must(AppendEntry(queue_, ReplyLine("Agorant", "Lunch at noon", "Yes, at one")));
    EXPECT_TRUE(polledUntil([&] {
        return ReadBytes(ThreadFilePath(program.ProgramDir, 0)).find("Answer:") !=
               std::string::npos;
    }));
    ::kill(relay, SIGTERM);
    EXPECT_EQ(ExitCode(relay), kExitDone);
    EXPECT_EQ(threads.Titles(), Texts{"Lunch at noon"});
    // The thread file holds the query and its answer, and polling has emptied the inbox.
    EXPECT_EQ(Unstamped(ReadBytes(ThreadFilePath(program.ProgramDir, 0))),
              "--- Entry S\r\nQuery: \r\nLunch at noon\r\n\r\n"
              "--- Entry S\r\n\r\nAnswer:\r\nYes, at one\r\n");
    EXPECT_EQ(ReadBytes(root_ / "own/Agorant"), "");
}

// A user who types the forum's name in other letter case than the inbox on
// disk still receives what the relay delivers there, and no second inbox
// appears beside it.
TEST_F(RelayProcessTest, ANameTypedInOtherCaseMeetsTheRelaysInbox) {
    Declarations program{workDir_, queue_, root_ / "own"};
    WriteBytes(root_ / "own/Agorant", "");
    std::filesystem::create_directory(root_ / "work/UVOC");
    pid_t relay = Start({root_ / "own"});
    MemoryThreadList threads;
    testing::Must(AppendEntry(queue_, NewThreadLine("agorant", "Lunch at noon")));
    EXPECT_TRUE(WaitUntil([&] {
        // Polled under the lower-case name the user typed.
        PollInbox(program, "agorant", threads);
        return threads.Count() == 1;
    }));
    ::kill(relay, SIGTERM);
    EXPECT_EQ(ExitCode(relay), kExitDone);
    EXPECT_EQ(threads.Titles(), Texts{"Lunch at noon"});
    // Only the existing inbox, the thread file and the relay copy remain: no second inbox.
    EXPECT_EQ(testing::FileNames(root_ / "own"), (Texts{"0.Thread", "Agorant", "uvo-console"}));
    EXPECT_EQ(ReadBytes(root_ / "own/Agorant"), "");
}

// A real full file system under the second folder: the relay keeps the
// entry in hand, says so once, is stopped while it waits and says what
// waits, is started again and killed while it waits, started once more,
// and once there is space every entry arrives in both folders once, in
// order: the first folder does not get the kept entry again.
TEST_F(RelayProcessTest, AFullDiskKeepsEveryEntryUntilThereIsSpaceAgain) {
    std::filesystem::create_directory(root_ / "work/UVOC");
    const std::string full = root_ / "other/Agorant";
    // Runs in a child, so the private mount namespace and the tmpfs stay out of the test process;
    // the child gets 120 seconds.
    testing::ChildOutcome outcome = testing::RunInChild(
        [&]() -> std::string {
            testing::EnterPrivateMountNamespace();
            // A 256 KiB tmpfs over the other folder, then filled, so any append there fails for
            // lack of space.
            testing::MountTmpfs(root_ / "other", 256 << 10);
            testing::FillFileSystem(root_ / "other");
            std::string wrong;
            auto expect = [&](bool holds, const std::string& what) {
                if (!holds) wrong += what + "\n";
            };
            Texts sent;
            for (int i = 0; i < 10; ++i) {
                sent.push_back("MSG; entry " + std::to_string(i) + "\r\n");
                testing::Must(
                    AppendEntry(queue_, NewThreadLine("Agorant", "entry " + std::to_string(i))));
            }
            const std::string waiting = "uvo-console: waiting: no space left on device for " +
                                        full + "; the entry is kept\n";
            // On the first start, entry 0 reaches own but not other. The relay logs the wait once
            // and goes no further.
            pid_t relay = Start({root_ / "own", root_ / "other"});
            expect(WaitUntil([&] { return Log() == waiting; }), "no wait said: " + Log());
            expect(EntryTexts(ReadBytes(root_ / "own/Agorant")) == Texts{sent[0]},
                   "the relay went past the kept entry");
            ::kill(relay, SIGTERM);
            expect(ExitCode(relay) == kExitDone, "the stop was not heard");
            expect(
                TimedLog().find("stopped; delivered 0 entries, skipped 0; still waiting: an "
                                "entry for " +
                                full + " (no space left on device), kept for the next start\n") !=
                    std::string::npos,
                "the stop line does not say what waits: " + TimedLog());
            // The second start logs the wait again, then SIGKILL ends it with no stop line.
            relay = Start({root_ / "own", root_ / "other"});
            expect(WaitUntil([&] { return Log() == waiting + waiting; }),
                   "no wait said again: " + Log());
            ::kill(relay, SIGKILL);
            expect(ExitCode(relay) == 128 + SIGKILL, "the relay was not killed");
            relay = Start({root_ / "own", root_ / "other"});
            expect(WaitUntil([&] { return Log() == waiting + waiting + waiting; }),
                   "no wait said after the kill: " + Log());
            // Freeing space lets the kept entry and the nine behind it arrive in order, each once,
            // without own getting entry 0 again.
            std::filesystem::remove(root_ / "other/filler");
            expect(WaitUntil([&] { return EntryTexts(ReadBytes(full)) == sent; }),
                   "not everything arrived");
            // The used-up spool goes at the relay's next step, after the last
            // entry is in.
            expect(WaitUntil([&] { return QueueEmpty(); }), "entries are left");
            ::kill(relay, SIGTERM);
            expect(ExitCode(relay) == kExitDone, "the second stop was not heard");
            expect(EntryTexts(ReadBytes(full)) == sent, "the full folder got more");
            expect(EntryTexts(ReadBytes(root_ / "own/Agorant")) == sent,
                   "the other folder did not get each entry once");
            // Three waits, one per start, and one line when the kept entry goes through.
            expect(Log() == waiting + waiting + waiting + "uvo-console: delivering again: " + full +
                                " took the kept entry\n",
                   "logged: " + Log());
            return wrong;
        },
        std::chrono::seconds(120));
    if (outcome.skipped) GTEST_SKIP() << outcome.message;
    EXPECT_EQ(outcome.message, "");
}

// Entry numbers in inbox order, with a repeat right after an entry (the one
// in flight at a kill) collapsed; `repeats` counts those.
std::vector<int> DeliveredNumbers(const std::string& inbox, int& repeats) {
    std::vector<int> numbers;
    for (const std::string& text : EntryTexts(ReadBytes(inbox))) {
        int number = -1;
        // The round trip through to_string rejects texts that sscanf accepts. For example, "MSG;
        // entry 07\r\n" reads as 7 but rebuilds as "MSG; entry 7\r\n".
        if (std::sscanf(text.c_str(), "MSG; entry %d\r\n", &number) != 1 ||
            text != "MSG; entry " + std::to_string(number) + "\r\n") {
            ADD_FAILURE() << "malformed entry in " << inbox << ": " << text;
        } else if (!numbers.empty() && numbers.back() == number) {
            ++repeats;
        } else {
            numbers.push_back(number);
        }
    }
    return numbers;
}

TEST_F(RelayProcessTest, KilledAtRandomItNeitherLosesNorDoubles) {
    constexpr int kEntries = 1000;
    constexpr int kKills = 100;
    // A fixed seed makes the kill times the same on every run.
    std::mt19937 random(20240521);
    std::filesystem::create_directory(root_ / "work/UVOC");
    int sent = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        pid_t relay = Start({root_ / "own", root_ / "other"});
        ASSERT_NE(relay, -1);
        // Ten entries per start, then a kill after up to 3 ms, so kills land at any point of
        // taking or delivering.
        for (int i = 0; i < kEntries / kKills; ++i) {
            testing::Must(
                AppendEntry(queue_, NewThreadLine("Agorant", "entry " + std::to_string(sent++))));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        ::kill(relay, SIGKILL);
        ASSERT_EQ(ExitCode(relay), 128 + SIGKILL);
    }
    // A last --once run finishes what the kills left.
    ASSERT_EQ(Run({"--once", root_ / "own", root_ / "other"}), kExitDone);
    EXPECT_TRUE(QueueEmpty());
    std::vector<int> all(kEntries);
    for (int i = 0; i < kEntries; ++i) all[i] = i;
    for (const std::string& inbox : {root_ / "own/Agorant", root_ / "other/Agorant"}) {
        int repeats = 0;
        EXPECT_EQ(DeliveredNumbers(inbox, repeats), all) << inbox;
        // Each kill may repeat at most the one entry in flight.
        EXPECT_LE(repeats, kKills) << inbox;
    }
}

// A spool left half done is finished before anything queued after it.
TEST_F(RelayProcessTest, AHalfFinishedSpoolIsFinishedBeforeAnythingNewer) {
    std::filesystem::create_directory(root_ / "work/UVOC");
    for (const char* message : {"A", "B", "C"}) {
        testing::Must(AppendEntry(queue_, NewThreadLine("Agorant", message)));
    }
    {
        std::ostringstream log;
        RelayLog status(log);
        // A Spool used directly takes the queue and marks A done without delivering it, then goes
        // out of scope, leaving B and C in a half-done spool. A must therefore never arrive.
        Spool spool(queue_, status);
        Result<std::optional<SpooledEntry>> first = spool.TakeNext();
        ASSERT_TRUE(first.ok() && *first) << first.status().cause();
        ASSERT_TRUE(spool.MarkDone(**first).ok());
    }
    // D and E go into the queue after the spool has taken the first three.
    for (const char* message : {"D", "E"}) {
        testing::Must(AppendEntry(queue_, NewThreadLine("Agorant", message)));
    }
    EXPECT_EQ(Run({"--once"}), kExitDone);
    EXPECT_EQ(EntryTexts(ReadBytes(root_ / "own/Agorant")),
              (Texts{"MSG; B\r\n", "MSG; C\r\n", "MSG; D\r\n", "MSG; E\r\n"}));
    EXPECT_TRUE(QueueEmpty());
    EXPECT_EQ(Log(), "");
}

// The program keeps sending while the relay takes the queue from under it,
// and the relay is killed at random moments, at least 100 times: every send
// arrives, in order, with at most one repeat per kill.
TEST_F(RelayProcessTest, SendsMadeWhileTheQueueIsTakenAllArriveInOrder) {
    constexpr int kEntries = 2000;
    std::filesystem::create_directory(root_ / "work/UVOC");
    // A child sender appends one entry every 300 µs while this process starts and kills relays.
    testing::ChildProcess sender([&] {
        for (int i = 0; i < kEntries; ++i) {
            testing::Must(
                AppendEntry(queue_, NewThreadLine("Agorant", "entry " + std::to_string(i))));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    std::mt19937 random(11);
    int kills = 0;
    auto sending = [&] {
        siginfo_t ended{};
        ::waitid(P_PID, static_cast<id_t>(sender.Pid()), &ended, WEXITED | WNOHANG | WNOWAIT);
        return ended.si_pid == 0;
    };
    // Keeps starting and killing relays until the sender is done and at least 100 kills have
    // happened.
    while (sending() || kills < 100) {
        pid_t relay = Start({});
        ASSERT_NE(relay, -1);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 10000));
        ::kill(relay, SIGKILL);
        ASSERT_EQ(ExitCode(relay), 128 + SIGKILL);
        ++kills;
    }
    ASSERT_EQ(sender.Wait(std::chrono::seconds(10)), 0);
    ASSERT_EQ(Run({"--once"}), kExitDone);
    EXPECT_TRUE(QueueEmpty());
    std::vector<int> all(kEntries);
    for (int i = 0; i < kEntries; ++i) all[i] = i;
    int repeats = 0;
    EXPECT_EQ(DeliveredNumbers(root_ / "own/Agorant", repeats), all);
    EXPECT_LE(repeats, kills);
}

std::string RandomBytes(std::mt19937& random, std::size_t size) {
    std::string bytes(size, '\0');
    // Each byte takes the low eight bits of one 32-bit draw.
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// Junk ahead of every header, a 10 MB line of colons, an entry of random
// bytes and a 10 MB message: the junk is skipped, every SPREAD line behind it
// delivered.
TEST_F(RelayProcessTest, BadInputHoldsNothingUp) {
    std::mt19937 random(7);
    std::filesystem::create_directory(root_ / "work/UVOC");
    // Random bytes are written raw before the first entry, with no entry framing.
    WriteBytes(queue_, RandomBytes(random, 256 * 1024) + "\r\n");
    testing::Must(AppendEntry(queue_, RandomBytes(random, 64 * 1024)));
    // A SPREAD prefix followed by 10 MB of colons does not parse as a SPREAD line and is skipped.
    testing::Must(AppendEntry(queue_, "SPREAD " + std::string(10 * 1024 * 1024, ':')));
    std::string big(10 * 1024 * 1024, 'x');
    testing::Must(AppendEntry(queue_, NewThreadLine("Agorant", big)));
    Texts expected{"MSG; " + big + "\r\n"};
    for (int i = 0; i < 20; ++i) {
        testing::Must(AppendEntry(queue_, NewThreadLine("Agorant", "valid " + std::to_string(i))));
        expected.push_back("MSG; valid " + std::to_string(i) + "\r\n");
    }
    EXPECT_EQ(Run({"--once"}), kExitDone);
    EXPECT_TRUE(QueueEmpty());
    // The 10 MB message arrives whole, ahead of the 20 small ones.
    EXPECT_TRUE(EntryTexts(ReadBytes(root_ / "own/Agorant")) == expected);
    std::istringstream log(Log());
    Texts skipped;
    for (std::string line; std::getline(log, line);) skipped.push_back(line);
    const std::string prefix = "uvo-console: skipped an entry that is not a SPREAD line: \"";
    ASSERT_FALSE(skipped.empty());
    for (const std::string& line : skipped) {
        EXPECT_EQ(line.substr(0, prefix.size()), prefix);
        // Every log line is cut short however large the entry, as the colon line shows: "SPREAD ",
        // 113 colons and "...".
        EXPECT_LT(line.size(), 200u);
    }
    EXPECT_NE(std::find(skipped.begin(), skipped.end(),
                        prefix + "SPREAD " + std::string(113, ':') + "...\""),
              skipped.end());
}

}  // namespace
}  // namespace forumwright
