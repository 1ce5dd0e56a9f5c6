#include "storage/Declarations.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace forumwright {
namespace {

std::string workDir;
std::string queueFile;
std::optional<std::string> programDir;

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string Executable() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

std::string ExecutableFolder() {
    std::string exe = Executable();
    std::string::size_type slash = exe.rfind('/');
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

}  // namespace

const std::string& WorkDir() { return workDir; }

const std::string& QueueFile() { return queueFile; }

void ResolveConsolePaths() {
    workDir.clear();
    for (const char* name : {"UVO", "TEMP", "TMP"}) {
        workDir = EnvironmentValue(name);
        if (!workDir.empty()) break;
    }
    if (workDir.empty()) workDir = ProgramDir();
    queueFile = workDir + "/UVOC/Input.POF";
}

const std::string& ProgramDir() {
    if (!programDir) programDir = ExecutableFolder();
    return *programDir;
}

const std::string& ProgramName() {
    static const std::string name = [] {
        std::string exe = Executable();
        return exe.substr(exe.rfind('/') + 1);
    }();
    return name;
}

void OverrideProgramDirForTesting(std::string dir) { programDir = std::move(dir); }

std::string InboxPath(std::string_view forumName) {
    return ProgramDir() + "/" + std::string(forumName);
}

std::string ThreadFilePath(unsigned threadNumber) {
    return ProgramDir() + "/" + HexNumber(threadNumber) + ".Thread";
}

std::string HexNumber(unsigned long long number) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[number % 16]);
        number /= 16;
    } while (number != 0);
    return text;
}

}  // namespace forumwright
