// Times the receiving side, each figure beside a floor measured in the same
// run on the same bytes: one tick on an empty inbox (CPU time), HasThread
// over a full list, and the view of a thread with 10,000 answers.
//
// Usage: store_bench <empty folder>. The folder is left holding the thread
// file, so that the calling script can time other readers of it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "forum/MemoryThreadList.h"
#include "forum/Poll.h"
#include "forum/ThreadStore.h"
#include "storage/Declarations.h"
#include "storage/File.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

// CPU time of the whole process, so time spent blocked in the kernel waiting on the disk is not
// counted.
double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A monotonic clock, so a change to the system time cannot skew a figure.
double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Microseconds per run of `work`, by the given clock, over `runs` runs.
double PerRun(double (*clock)(), int runs, const std::function<void()>& work) {
    // Calling `work` in a loop between two clock readings gives the average. For example, 2000
    // runs taking 0.01 s give 0.01 / 2000 × 1e6 = 5 us.
    double start = clock();
    for (int run = 0; run < runs; ++run) work();
    return (clock() - start) / runs * 1e6;
}

// The ratio is the figure over its floor: 12.0 us against a floor of 3.0 us prints 4.0.
void Report(const char* what, double figure, const char* floorName, double floor) {
    std::printf("%-44s %10.1f us   floor (%s) %10.1f us   ratio %6.1f\n", what, figure, floorName,
                floor, figure / floor);
}

// Creates an empty inbox file so that the tick has something to open. The floor opens, reads one
// byte from and closes the same file, which is the least a tick can do.
void EmptyTick(const std::string& folder) {
    std::string inbox = folder + "/Agorant";
    std::ofstream(inbox).close();
    MemoryThreadList threads;
    // The program folder and the inbox folder are both `folder`, with the queue file placed in
    // that folder too.
    Places places{folder, QueueFileIn(folder), folder};
    double tick = PerRun(CpuSeconds, 2000, [&] { PollInbox(places, "Agorant", threads); });
    double open = PerRun(CpuSeconds, 2000, [&] {
        char byte;
        int descriptor = ::open(inbox.c_str(), O_RDONLY | O_CLOEXEC);
        (void)!::read(descriptor, &byte, 1);
        ::close(descriptor);
    });
    Report("tick on an empty inbox (CPU)", tick, "open+read+close", open);
}

void FullListLookup() {
    MemoryThreadList threads;
    std::vector<std::string> titles;
    // Fills the list to kMaxThreads. The titles share a long prefix, so the sought title differs
    // from them only near its end.
    for (int position = 0; position < kMaxThreads; ++position) {
        titles.push_back("Thread title number " + std::to_string(position));
        threads.Append(titles.back());
    }
    bool found = false;
    double lookup =
        PerRun(WallSeconds, 20, [&] { found |= HasThread(threads, "Thread title number 99999"); });
    double plain = PerRun(WallSeconds, 20, [&] {
        found |=
            std::find(titles.begin(), titles.end(), "Thread title number 99999") != titles.end();
    });
    Report("HasThread, 32,767 titles, near misses", lookup, "exact find", plain);
    // `found` collects every result, so the lookups cannot be skipped; a true here means a title
    // matched wrongly.
    if (found) std::printf("unexpected match\n");
}

void LongThreadView(const std::string& folder) {
    // A query entry followed by 10,000 answer entries, each with its own stamp.
    std::string file = "--- Entry 4F1A2C\r\nQuery: \r\nLunch plans\r\n\r\n";
    for (int answer = 0; answer < 10000; ++answer) {
        file += "--- Entry " + EntryStamp(5184000 + answer) + "\r\n\r\nAnswer:\r\nAnswer number " +
                std::to_string(answer) + " to the thread\r\n";
    }
    // Written in binary so that the CR LF line ends stay as they are.
    std::ofstream(ThreadFilePath(folder, 0), std::ios::binary) << file;
    MemoryThreadList threads;
    threads.Append("Lunch plans");
    // ThreadViewText reads only selected positions, so position 0 must be selected.
    threads.Select(0);
    std::size_t size = 0;
    double view =
        PerRun(WallSeconds, 50, [&] { size += ThreadViewText(folder, threads).text.size(); });
    double read = PerRun(WallSeconds, 50, [&] {
        // The floor reads the whole file into a buffer of its exact size with a single read()
        // call.
        std::string bytes(file.size(), '\0');
        int descriptor = ::open(ThreadFilePath(folder, 0).c_str(), O_RDONLY | O_CLOEXEC);
        size += static_cast<std::size_t>(::read(descriptor, bytes.data(), bytes.size()));
        ::close(descriptor);
    });
    std::printf("thread file of 10,000 answers: %zu bytes\n", file.size());
    Report("ThreadViewText, 10,000 answers", view, "one read()", read);
    if (size == 0) std::printf("nothing read\n");
}

}  // namespace
}  // namespace forumwright

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: store_bench <empty folder>\n");
        return 2;
    }
    // Takes the locale from the environment, so HasThread folds titles with the user's character
    // type.
    std::setlocale(LC_ALL, "");
    forumwright::EmptyTick(argv[1]);
    forumwright::FullListLookup();
    // Runs after EmptyTick in the same folder and leaves 0.Thread there for the calling script.
    forumwright::LongThreadView(argv[1]);
    return 0;
}
