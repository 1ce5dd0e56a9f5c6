// Times the receiving side, each figure beside a floor measured in the same
// run on the same bytes: one tick on an empty inbox (CPU time), HasThread
// over a full list against a hash lookup, and the view of a thread with
// 10,000 answers. Prints the lines of bench.sh's report.
//
// Usage: store_bench <empty folder>. The folder is left holding the thread
// file, so that the calling script can time other readers of it.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/Figure.h"
#include "forum/MemoryThreadList.h"
#include "forum/Poll.h"
#include "forum/ThreadStore.h"
#include "storage/Declarations.h"
#include "storage/File.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Microseconds per run of `work`, by the given clock, over `runs` runs.
double PerRun(double (*clock)(), int runs, const std::function<void()>& work) {
    double start = clock();
    for (int run = 0; run < runs; ++run) work();
    return (clock() - start) / runs * 1e6;
}

using bench::PrintFigure;
using bench::Runs;

constexpr int kRuns = 5;

void EmptyTick(const std::string& folder) {
    std::string inbox = folder + "/Agorant";
    std::ofstream(inbox).close();
    MemoryThreadList threads;
    Declarations places{folder, QueueFileIn(folder), folder};
    auto tick = Runs(kRuns, [&] {
        return PerRun(CpuSeconds, 2000, [&] { PollInbox(places, "Agorant", threads); });
    });
    auto open = Runs(kRuns, [&] {
        return PerRun(CpuSeconds, 2000, [&] {
            char byte;
            int descriptor = ::open(inbox.c_str(), O_RDONLY | O_CLOEXEC);
            (void)!::read(descriptor, &byte, 1);
            ::close(descriptor);
        });
    });
    PrintFigure("one tick on an empty inbox (CPU)", "us", tick, "open + read + close (CPU)", open);
}

void FullListLookup() {
    MemoryThreadList threads;
    std::vector<std::string> titles;
    for (int position = 0; position < kMaxThreads; ++position) {
        titles.push_back("Thread title number " + std::to_string(position));
        threads.Append(titles.back());
    }
    std::unordered_set<std::string> hashed(titles.begin(), titles.end());
    bool found = false;
    const std::string missing = "Thread title number 99999";
    // The list's index takes in the titles once, as ticks do one at a time.
    found |= HasThread(threads, missing);
    auto lookup = Runs(kRuns, [&] {
        return PerRun(WallSeconds, 20000, [&] { found |= HasThread(threads, missing); });
    });
    auto plain = Runs(kRuns, [&] {
        return PerRun(WallSeconds, 20000, [&] { found |= hashed.count(missing) > 0; });
    });
    PrintFigure("HasThread over 32,767 titles", "us", lookup, "hash lookup of the same title",
                plain);
    if (found) std::fprintf(stderr, "unexpected match\n");
}

void LongThreadView(const std::string& folder) {
    std::string file = "--- Entry 4F1A2C\r\nQuery: \r\nLunch plans\r\n\r\n";
    for (int answer = 0; answer < 10000; ++answer) {
        file += "--- Entry " + EntryStamp(5184000 + answer) + "\r\n\r\nAnswer:\r\nAnswer number " +
                std::to_string(answer) + " to the thread\r\n";
    }
    std::ofstream(ThreadFilePath(folder, 0), std::ios::binary) << file;
    MemoryThreadList threads;
    threads.Append("Lunch plans");
    threads.Select(0);
    std::size_t size = 0;
    auto view = Runs(kRuns, [&] {
        return PerRun(WallSeconds, 10,
                      [&] { size += ThreadViewText(folder, threads).text.size(); });
    });
    auto read = Runs(kRuns, [&] {
        return PerRun(WallSeconds, 10, [&] {
            std::string bytes(file.size(), '\0');
            int descriptor = ::open(ThreadFilePath(folder, 0).c_str(), O_RDONLY | O_CLOEXEC);
            size += static_cast<std::size_t>(::read(descriptor, bytes.data(), bytes.size()));
            ::close(descriptor);
        });
    });
    PrintFigure("ThreadViewText, 10,000 answers", "us", view, "one read() of the file", read);
    if (size == 0) std::fprintf(stderr, "nothing read\n");
}

}  // namespace
}  // namespace forumwright

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: store_bench <empty folder>\n");
        return 2;
    }
    std::setlocale(LC_ALL, "");
    forumwright::EmptyTick(argv[1]);
    forumwright::FullListLookup();
    forumwright::LongThreadView(argv[1]);
    return 0;
}
