// Times uvo-console, each figure beside a floor measured in the same run on
// the same bytes: the latency from an append to the queue to the entry in
// the inbox (median and worst of 1,000, the relay waiting on inotify), the
// CPU an idle relay uses, and the throughput of a backlog of 10,000 entries.
//
// Usage: relay_bench <uvo-console> <empty folder>. The relay runs from a copy
// in the folder, so that its own participant folder is the folder's "own".
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "forum/Console.h"
#include "storage/Declarations.h"
#include "storage/File.h"
#include "storage/FileLock.h"

extern char** environ;

namespace forumwright {
namespace {

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

// Starts the command named by the first argument, searched on PATH, with this process's
// environment, and gives its pid or -1 when it cannot start; argv points into `arguments`, which
// outlives the call.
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

// Wall time from spawn to reaping, so a floor taken this way includes process start-up just as a
// relay run does.
Clock::duration Timed(std::vector<std::string> arguments) {
    Clock::time_point start = Clock::now();
    Finish(Spawn(std::move(arguments)));
    return Clock::now() - start;
}

// A missing inbox counts as size 0, so the first wait in Latency ends when the relay creates it.
off_t SizeOf(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? status.st_size : 0;
}

// Prints a figure beside its floor and their ratio; a ratio of 3.0 means the figure took three
// times the floor.
void Report(const char* what, double figure, const char* unit, const char* floorName,
            double floor) {
    std::printf("%-40s %10.1f %s   floor (%s) %10.1f %s   ratio %7.1f\n", what, figure, unit,
                floorName, floor, unit, figure / floor);
}

std::string Line(int number) { return NewThreadLine("Bench", "entry " + std::to_string(number)); }

// Sums fields 14 and 15 of /proc/<pid>/stat, user and system time in clock ticks, and turns them
// into milliseconds: 250 ticks at 100 ticks per second give 2500 ms.
double CpuMilliseconds(pid_t process) {
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string field;
    long ticks = 0;
    for (int index = 1; stat >> field; ++index) {
        if (index == 14 || index == 15) ticks += std::stol(field);
    }
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Sends one entry at a time, each only after the previous one is in the inbox, so each latency
// times a single entry through a relay that was waiting.
void Latency(const std::string& relay, const std::string& folder) {
    constexpr int kSends = 1000;
    std::string inbox = folder + "/own/Bench";
    // The watch on own wakes the wait below when the inbox is created or written; the size is
    // checked again after every wake-up because other changes in own wake it too.
    OpenFile changes(::inotify_init1(IN_CLOEXEC));
    ::inotify_add_watch(changes.Get(), (folder + "/own").c_str(), IN_MODIFY | IN_CREATE);
    pid_t process = Spawn({relay});
    std::vector<double> latencies;
    // kSends + 1 sends with send 0 untimed leave exactly kSends latencies, so index kSends / 2 is
    // their median.
    for (int send = 0; send <= kSends; ++send) {
        off_t before = SizeOf(inbox);
        AppendEntry(QueueFileIn(folder + "/work"), Line(send));
        Clock::time_point sent = Clock::now();
        char events[4096];
        while (SizeOf(inbox) == before) (void)!::read(changes.Get(), events, sizeof events);
        // The first send also waits for the relay to start.
        if (send > 0) latencies.push_back(Microseconds(Clock::now() - sent));
    }
    ::sleep(1);
    // The pause lets the relay settle after the last send before its idle CPU is measured over two
    // seconds.
    double idleBefore = CpuMilliseconds(process);
    ::sleep(2);
    double idle = CpuMilliseconds(process) - idleBefore;
    ::kill(process, SIGTERM);
    Finish(process);

    std::string entry = folder + "/entry";
    // A file holding one entry in the same framing as the queue, so the cp floor copies about what
    // one send delivers.
    std::ofstream(entry) << "--- Entry 0\r\n" << Line(0) << "\r\n";
    std::vector<double> copies;
    std::vector<double> appends;
    // The floors are measured after the relay has been stopped, so it does not compete with them
    // for disk or CPU.
    for (int copy = 0; copy < kSends; ++copy) {
        copies.push_back(Microseconds(Timed({"cp", entry, folder + "/entry.copy"})));
        Clock::time_point start = Clock::now();
        AppendEntry(folder + "/appended", Line(copy));
        appends.push_back(Microseconds(Clock::now() - start));
    }
    std::filesystem::remove(folder + "/appended");
    for (std::vector<double>* times : {&latencies, &copies, &appends}) {
        std::sort(times->begin(), times->end());
    }
    Report("latency, queue to inbox, median", latencies[kSends / 2], "us", "cp process",
           copies[kSends / 2]);
    Report("latency, queue to inbox, median", latencies[kSends / 2], "us", "synced append",
           appends[kSends / 2]);
    Report("latency, queue to inbox, worst", latencies.back(), "us", "cp process", copies.back());
    Report("latency, queue to inbox, worst", latencies.back(), "us", "synced append",
           appends.back());
    std::printf("%-40s %10.1f ms CPU over 2 s\n", "idle relay", idle);
}

// Times one relay run with --once over a backlog written straight into the queue, against a cp of
// the same bytes and against appending each entry with AppendEntry.
void Throughput(const std::string& relay, const std::string& folder, int entries) {
    std::string backlog;
    for (int number = 0; number < entries; ++number) {
        backlog += "--- Entry 0\r\n" + Line(number) + "\r\n";
    }
    std::ofstream(QueueFileIn(folder + "/work"), std::ios::binary | std::ios::trunc) << backlog;
    // The relay run takes the queue file itself, so this copy is the source for the cp floor.
    std::filesystem::copy_file(QueueFileIn(folder + "/work"), folder + "/backlog",
                               std::filesystem::copy_options::overwrite_existing);
    Clock::duration relayed = Timed({relay, "--once"});
    Clock::duration copied = Timed({"cp", folder + "/backlog", folder + "/backlog.copy"});
    // What durability alone costs: the same entries appended one by one.
    std::string appended = folder + "/appended";
    Clock::time_point start = Clock::now();
    for (int number = 0; number < entries; ++number) AppendEntry(appended, Line(number));
    Clock::duration appends = Clock::now() - start;
    std::filesystem::remove(appended);

    std::string what = "backlog of " + std::to_string(entries) + " entries";
    Report(what.c_str(), Microseconds(relayed) / 1000, "ms", "cp process",
           Microseconds(copied) / 1000);
    Report(what.c_str(), Microseconds(relayed) / 1000, "ms", "synced appends",
           Microseconds(appends) / 1000);
    // Entries per second from the relay's wall time: 10,000 entries in 2,000 ms give 5,000
    // entries/s.
    std::printf("%-40s %10.0f entries/s\n", what.c_str(), entries / (Microseconds(relayed) / 1e6));
}

}  // namespace
}  // namespace forumwright

int main(int argc, char** argv) {
    using namespace forumwright;
    if (argc != 3) {
        std::fprintf(stderr, "usage: relay_bench <uvo-console> <empty folder>\n");
        return 2;
    }
    std::string folder = argv[2];
    // The relay runs from a copy inside own, so that own is the participant folder it serves.
    std::string relay = folder + "/own/uvo-console";
    std::filesystem::create_directories(folder + "/own");
    std::filesystem::create_directories(folder + "/work/UVOC");
    std::filesystem::copy_file(argv[1], relay);
    ::setenv("UVO", (folder + "/work").c_str(), 1);
    Latency(relay, folder);
    for (int entries : {1000, 10000}) Throughput(relay, folder, entries);
    return 0;
}
