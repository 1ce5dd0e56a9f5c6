// Times uvo-console, each figure beside a floor measured in the same run on
// the same bytes, and prints the lines of bench.sh's report: the latency
// from the end of an append to the queue to the entry in the inbox, sends
// back to back
// (median and 99th percentile of each batch of 200, the relay waiting on
// inotify), against a synced append of the same entry; a backlog of 10,000
// entries drained by --once against 10,000 synced appends, and the bytes the
// relay writes meanwhile against the bytes of the queue.
//
// Usage: relay_bench <uvo-console> <empty folder> [backlog runs]. The relay
// runs from a copy in the folder, so that its own participant folder is the
// folder's "own".
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/Figure.h"
#include "forum/ConsoleTexts.h"
#include "storage/Declarations.h"
#include "storage/File.h"
#include "storage/OpenFile.h"
#include "tests/Must.h"

extern char** environ;

namespace forumwright {
namespace {

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

pid_t Spawn(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t process = -1;
    return ::posix_spawnp(&process, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? process
                                                                                          : -1;
}

void Finish(pid_t process) {
    int status;
    ::waitpid(process, &status, 0);
}

// What /proc/<pid>/io counts as `name` ("wchar:"), read once the process has
// ended and before it is reaped.
long long IoCountAtExit(pid_t process, const std::string& name) {
    siginfo_t ended{};
    ::waitid(P_PID, static_cast<id_t>(process), &ended, WEXITED | WNOWAIT);
    std::ifstream io("/proc/" + std::to_string(process) + "/io");
    std::string field;
    long long count = -1;
    while (io >> field) {
        if (field == name) io >> count;
    }
    return count;
}

off_t SizeOf(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? status.st_size : 0;
}

std::string Line(int number) { return NewThreadLine("Bench", "entry " + std::to_string(number)); }

using bench::Percentile;
using bench::PrintFigure;

void Latency(const std::string& relay, const std::string& folder) {
    constexpr int kBatches = 5;
    constexpr int kSends = 200;
    std::string queue = QueueFileIn(folder + "/work");
    std::string inbox = folder + "/own/Bench";
    OpenFile changes(::inotify_init1(IN_CLOEXEC));
    ::inotify_add_watch(changes.Get(), (folder + "/own").c_str(), IN_MODIFY | IN_CREATE);
    pid_t process = Spawn({relay});
    // The first send also waits for the relay to start.
    testing::Must(AppendEntry(queue, Line(0)));
    char events[4096];
    while (SizeOf(inbox) == 0) (void)!::read(changes.Get(), events, sizeof events);
    std::vector<double> medians, tails, appendMedians, appendTails;
    for (int batch = 0; batch < kBatches; ++batch) {
        std::vector<double> latencies, appends;
        for (int send = 0; send < kSends; ++send) {
            off_t before = SizeOf(inbox);
            testing::Must(AppendEntry(queue, Line(send)));
            Clock::time_point sent = Clock::now();
            while (SizeOf(inbox) == before) (void)!::read(changes.Get(), events, sizeof events);
            latencies.push_back(Microseconds(Clock::now() - sent));
        }
        for (int send = 0; send < kSends; ++send) {
            Clock::time_point start = Clock::now();
            testing::Must(AppendEntry(folder + "/appended", Line(send)));
            appends.push_back(Microseconds(Clock::now() - start));
        }
        std::filesystem::remove(folder + "/appended");
        medians.push_back(Percentile(latencies, 0.5));
        tails.push_back(Percentile(latencies, 0.99));
        appendMedians.push_back(Percentile(appends, 0.5));
        appendTails.push_back(Percentile(appends, 0.99));
    }
    ::kill(process, SIGTERM);
    Finish(process);
    PrintFigure("queue-to-inbox latency, median of 200 sends", "us", medians,
                "synced append, median of 200", appendMedians);
    PrintFigure("queue-to-inbox latency, 99th percentile of 200 sends", "us", tails,
                "synced append, 99th percentile of 200", appendTails);
}

void Backlog(const std::string& relay, const std::string& folder, int entries, int runs) {
    std::string queue = QueueFileIn(folder + "/work");
    std::string backlog;
    for (int number = 0; number < entries; ++number) {
        backlog += "--- Entry 0\r\n" + Line(number) + "\r\n";
    }
    std::vector<double> drains, appends, written, queued;
    for (int run = 0; run < runs; ++run) {
        std::filesystem::remove(folder + "/own/Bench");
        std::ofstream(queue, std::ios::binary | std::ios::trunc) << backlog;
        ::sync();
        Clock::time_point start = Clock::now();
        pid_t process = Spawn({relay, "--once"});
        written.push_back(static_cast<double>(IoCountAtExit(process, "wchar:")) / 1024);
        Finish(process);
        drains.push_back(Microseconds(Clock::now() - start) / 1000);
        queued.push_back(static_cast<double>(backlog.size()) / 1024);
        // What durability alone costs: the same entries appended one by one.
        std::string appended = folder + "/appended";
        start = Clock::now();
        for (int number = 0; number < entries; ++number)
            testing::Must(AppendEntry(appended, Line(number)));
        appends.push_back(Microseconds(Clock::now() - start) / 1000);
        std::filesystem::remove(appended);
    }
    std::string n = std::to_string(entries);
    PrintFigure("drain of " + n + " queued entries", "ms", drains, n + " synced appends", appends);
    PrintFigure("bytes written draining " + n + " entries", "KB", written, "bytes of the queue",
                queued);
}

}  // namespace
}  // namespace forumwright

int main(int argc, char** argv) {
    using namespace forumwright;
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: relay_bench <uvo-console> <empty folder> [backlog runs]\n");
        return 2;
    }
    std::string folder = argv[2];
    std::string relay = folder + "/own/uvo-console";
    std::filesystem::create_directories(folder + "/own");
    std::filesystem::create_directories(folder + "/work/UVOC");
    std::filesystem::copy_file(argv[1], relay);
    ::setenv("UVO", (folder + "/work").c_str(), 1);
    Latency(relay, folder);
    Backlog(relay, folder, 10000, argc == 4 ? std::atoi(argv[3]) : 3);
    return 0;
}
