// The measuring end of bench/drop.sh: makes inboxes, drops one entry, and
// times ReadFirstEntry, each in the way the script needs.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "storage/Declarations.h"
#include "storage/Drop.h"
#include "storage/File.h"
#include "storage/OpenFile.h"

namespace {

using namespace forumwright;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: drop_bench make INBOX BYTES   write an inbox of about BYTES in short entries\n"
    "       drop_bench drop INBOX         read and drop its first entry; print the peak\n"
    "                                     memory in KB\n"
    "       drop_bench read INBOX COUNT   read its first entry COUNT times; print the\n"
    "                                     microseconds of one read, and of a bare\n"
    "                                     open, read of 4 KB and close\n";

int Make(const std::string& path, std::size_t bytes) {
    std::string inbox;
    for (unsigned number = 0; inbox.size() < bytes; ++number) {
        inbox += "--- Entry " + EntryStamp(number % 8640000) + "\r\n";
        inbox +=
            "MSG;a thread title of the usual length, number " + std::to_string(number) + "\r\n";
    }
    // The loop stops only once the text reaches at least BYTES, so this cuts it to exactly BYTES,
    // possibly ending partway through the last entry.
    inbox.resize(bytes);
    OpenFile file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    // Returns 0 only when the open succeeded and one write took every byte; a short write counts
    // as failure and returns 1.
    return file && ::write(file.Get(), inbox.data(), inbox.size()) == ssize_t(inbox.size()) ? 0 : 1;
}

int Drop(const std::string& path) {
    // The entry read here is handed straight to DropFirstEntry, so both the read and the drop
    // count toward the peak that getrusage reports.
    DropFirstEntry(path, ReadFirstEntry(path), ResolveDeclarations().WorkDir);
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}

// Gives the mean per round: 2000 µs over 100 rounds gives 20.0. A count of 0 divides by zero.
double MicrosecondsSince(Clock::time_point start, int count) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

int Read(const std::string& path, int count) {
    auto start = Clock::now();
    // The entry read is thrown away; only the elapsed time counts.
    for (int round = 0; round < count; ++round) ReadFirstEntry(path);
    double read = MicrosecondsSince(start, count);

    std::vector<char> buffer(4096);
    start = Clock::now();
    for (int round = 0; round < count; ++round) {
        // Each OpenFile goes out of scope at the end of its round, so this figure covers open,
        // read and close. A failed open makes the read fail and returns 1.
        OpenFile file(::open(path.c_str(), O_RDONLY));
        if (::read(file.Get(), buffer.data(), buffer.size()) < 0) return 1;
    }
    std::printf("%.2f %.2f\n", read, MicrosecondsSince(start, count));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // A non-numeric BYTES or COUNT makes stoull or stoi throw, which nothing here catches.
    if (args.size() == 3 && args[0] == "make") return Make(args[1], std::stoull(args[2]));
    if (args.size() == 2 && args[0] == "drop") return Drop(args[1]);
    if (args.size() == 3 && args[0] == "read") return Read(args[1], std::stoi(args[2]));
    // Exits with 2 on a wrong command line, apart from the 1 that the commands return on failure.
    std::fputs(kUsage, stderr);
    return 2;
}
