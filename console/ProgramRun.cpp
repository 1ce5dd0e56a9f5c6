#include "console/ProgramRun.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

namespace forumwright {
namespace {

// The start time of process `pid` (field 22 of /proc/<pid>/stat, counted
// after the name, which may hold spaces and parentheses); empty when gone.
std::string StartOf(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return {};
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string field;
    for (int at = 3; at <= 22 && fields >> field; ++at) {
        if (at == 22) return field;
    }
    return {};
}

}  // namespace

std::string ProgramRun(const std::string& folder) {
    struct stat status;
    if (::stat(folder.c_str(), &status) != 0) return {};
    // "1: FLOCK  ADVISORY  WRITE 3385 fe:00:1835010 0 EOF"; a waiter's line
    // has "->" after the number.
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, kind, advisory, mode, pid, file;
        if (!(words >> number >> kind >> advisory >> mode >> pid >> file) || kind != "FLOCK" ||
            mode != "WRITE") {
            continue;
        }
        // The kernel writes major and minor as at least two hex digits.
        std::istringstream parts(file);
        unsigned long high = 0, low = 0, inode = 0;
        char colon = 0, colon2 = 0;
        if (!(parts >> std::hex >> high >> colon >> low >> colon2 >> std::dec >> inode) ||
            high != major(status.st_dev) || low != minor(status.st_dev) || inode != status.st_ino) {
            continue;
        }
        std::string start = pid == "0" || pid == "-1" ? std::string() : StartOf(pid);
        return start.empty() ? "held" : pid + "-" + start;
    }
    return {};
}

}  // namespace forumwright
