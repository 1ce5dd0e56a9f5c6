// What the benchmarks read of the processes they run and the files those
// write: CPU time and resident memory from /proc, whether an inbox holds an
// entry yet, and the usual arithmetic.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace forumwright::bench {

inline double Seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// The text of numbered message `number`, as the benchmarks send them.
inline std::string Text(int number) { return "message number " + std::to_string(number); }

// CPU time (user + system) of process `pid` so far, in milliseconds.
inline double CpuMs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command's closing parenthesis; utime and stime
    // are the 14th and 15th of the line.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int at = 3; fields >> field && at <= 15; ++at) {
        if (at >= 14) ticks += std::stod(field);
    }
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Resident memory of process `pid`, in KB.
inline double ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6));
    }
    return 0;
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// True once the inbox ends with the whole entry of `text`.
inline bool Arrived(const std::string& inbox, const std::string& text) {
    std::string tail = text + "\r\n";
    std::FILE* file = std::fopen(inbox.c_str(), "rb");
    if (!file) return false;
    std::string bytes(tail.size(), '\0');
    bool arrived = std::fseek(file, -static_cast<long>(tail.size()), SEEK_END) == 0 &&
                   std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size() && bytes == tail;
    std::fclose(file);
    return arrived;
}

}  // namespace forumwright::bench
