/*
 * Simulates one relay machine inside a TempFolder and reads back what it delivered. The
 * constructor lays out work/UVOC and program. Start, RunOnce and StartConnected all go through
 * Spawn, while Stop, Kill and Wait reap the process and set pid_ back to -1. Send writes to the
 * queue the relay reads, and Inbox and Log read what it wrote.
 */
#include "tests/RelayMachine.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "forum/ConsoleTexts.h"
#include "storage/File.h"
#include "tests/Must.h"

extern char** environ;

namespace forumwright::testing {
namespace {

// A normal exit gives its code; a death by signal gives 128 plus the signal, so SIGKILL reads as
// 137.
int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<int> Upto(int count) {
    std::vector<int> all(count);
    for (int i = 0; i < count; ++i) all[i] = i;
    return all;
}

}  // namespace

std::string Message(const std::string& who, int number) {
    return who + " " + std::to_string(number);
}

// Only entries beginning "MSG; <who> " count, and stoi reads the number after that prefix. Only a
// repeat of the number just kept collapses: a 0, a 1, a 1, a 2 gives {0,1,2} with one repeat,
// while a 0, a 1, a 0 gives {0,1,0}.
std::vector<int> NumbersOf(const std::vector<std::string>& inbox, const std::string& who,
                           int& repeats) {
    std::vector<int> numbers;
    std::string prefix = "MSG; " + who + " ";
    for (const std::string& text : inbox) {
        if (!text.starts_with(prefix)) continue;
        int number = std::stoi(text.substr(prefix.size()));
        if (!numbers.empty() && numbers.back() == number) {
            ++repeats;
        } else {
            numbers.push_back(number);
        }
    }
    return numbers;
}

bool AllArrived(const RelayMachine& machine, const std::string& who, int count) {
    int repeats = 0;
    // The kept numbers must be exactly 0 to count - 1, so a gap, an extra or an earlier number
    // returning fails.
    return NumbersOf(machine.Inbox("Agorant"), who, repeats) == Upto(count);
}

// For numbers {0,1,3} and count 5 it reports "got 3 of 5, first wrong at 2: 3"; a correct but
// short list reports only the totals.
std::string Missing(const RelayMachine& machine, const std::string& who, int count) {
    int repeats = 0;
    std::vector<int> numbers = NumbersOf(machine.Inbox("Agorant"), who, repeats);
    std::string report = "got " + std::to_string(numbers.size()) + " of " + std::to_string(count);
    for (std::size_t at = 0; at < numbers.size(); ++at) {
        if (numbers[at] != static_cast<int>(at)) {
            return report + ", first wrong at " + std::to_string(at) + ": " +
                   std::to_string(numbers[at]) + "\n";
        }
    }
    return report + "\n";
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Searching again from at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string HostName() {
    // The zeroed buffer and a length one short of it keep a terminating null even when the name is
    // cut.
    char name[256] = "";
    ::gethostname(name, sizeof name - 1);
    return name;
}

std::unique_ptr<RelayMachine> NewForumMachine(const std::string& relay, const std::string& name) {
    auto machine = std::make_unique<RelayMachine>(relay, name);
    WriteBytes(machine->Folder() + "/Agorant", "");
    return machine;
}

RelayMachine::RelayMachine(std::string relay, std::string name)
    : relay_(std::move(relay)), name_(std::move(name)) {
    std::filesystem::create_directories(root_ / "work/UVOC");
    // The user's own, as the relay requires, whatever the umask.
    std::filesystem::permissions(root_ / "work/UVOC", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(root_ / "program");
}

RelayMachine::~RelayMachine() { Kill(); }

void RelayMachine::Start(const std::string& urls, const std::vector<std::string>& extra,
                         const std::vector<std::string>& environment) {
    std::vector<std::string> arguments{"--server", urls, "--machine", name_};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    Spawn(arguments, environment);
}

int RelayMachine::RunOnce() {
    Spawn({"--once"}, {});
    return Wait(std::chrono::seconds(60));
}

// arguments is taken by value because argv points into its strings, which must live until
// posix_spawn returns; variables and envp work the same way. UVO=WorkDir() comes first, then the
// caller's additions, then the test process's own variables without any UVO= or UVO_NATS_ ones.
// Standard error is appended to relay.log, so the log keeps earlier runs.
void RelayMachine::Spawn(std::vector<std::string> arguments,
                         const std::vector<std::string>& environment) {
    arguments.insert(arguments.begin(), relay_);
    arguments.push_back(Folder());
    std::vector<std::string> variables{"UVO=" + WorkDir()};
    variables.insert(variables.end(), environment.begin(), environment.end());
    for (char** variable = environ; *variable; ++variable) {
        std::string text = *variable;
        if (!text.starts_with("UVO=") && !text.starts_with("UVO_NATS_")) variables.push_back(text);
    }
    std::vector<char*> argv, envp;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    for (std::string& variable : variables) envp.push_back(variable.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    std::string log = root_ / "relay.log";
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                       0644);
    int failure = ::posix_spawn(&pid_, relay_.c_str(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + relay_);
    }
}

void RelayMachine::StartConnected(const std::string& urls, const std::vector<std::string>& extra) {
    // The log holds the lines of earlier runs too.
    auto connections = [&] {
        std::string log = Log();
        std::size_t count = 0;
        for (auto at = log.find("connected to"); at != std::string::npos;
             at = log.find("connected to", at + 1)) {
            ++count;
        }
        return count;
    };
    std::size_t before = connections();
    Start(urls, extra);
    // Waiting for the count to grow, rather than for any "connected to", keeps a line from an
    // earlier run from passing.
    if (!WaitUntil([&] { return connections() > before; }, std::chrono::seconds(30))) {
        throw std::runtime_error(name_ + " did not connect: " + Log());
    }
}

int RelayMachine::Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    return Wait(std::chrono::seconds(30));
}

void RelayMachine::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

int RelayMachine::Wait(std::chrono::milliseconds limit) {
    int status = 0;
    // On timeout the relay is killed and reaped, so pid_ is -1 either way.
    bool ended = WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) {
        Kill();
        return -1;
    }
    pid_ = -1;
    return ExitCode(status);
}

void RelayMachine::Send(const std::string& forum, const std::string& message) const {
    // Must turns a failed append into std::runtime_error, which ends the test.
    testing::Must(AppendEntry(Queue(), NewThreadLine(forum, message)));
}

std::vector<std::string> RelayMachine::Inbox(const std::string& name) const {
    std::string path = Folder() + "/" + name;
    return Exists(path) ? EntryTexts(ReadBytes(path)) : std::vector<std::string>{};
}

std::string RelayMachine::Log() const {
    return Exists(root_ / "relay.log") ? ReadBytes(root_ / "relay.log") : "";
}

}  // namespace forumwright::testing
