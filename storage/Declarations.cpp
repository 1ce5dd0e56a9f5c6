/*
 * Works out the three places from an Environment function and the program folder. The form without
 * arguments binds that function to getenv and /proc/self/exe. The queue path is built by appending
 * fixed names to WorkDir.
 */
#include "storage/Declarations.h"

#include <cstdlib>
#include <filesystem>

#include "storage/Names.h"

namespace forumwright {

std::string ProcessEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

Declarations ResolveDeclarations(const std::string& programDir, const Environment& environment) {
    Declarations places;
    // Names are read in order, and the loop stops at the first non-empty value, so later names are
    // never asked.
    for (const char* name : {"UVO", "TEMP", "TMP"}) {
        places.WorkDir = environment(name);
        if (!places.WorkDir.empty()) break;
    }
    if (places.WorkDir.empty()) places.WorkDir = programDir;
    places.QueueFile = QueueFileIn(places.WorkDir);
    places.ProgramDir = programDir;
    return places;
}

Declarations ResolveDeclarations() { return ResolveDeclarations(ProgramDir(), ProcessEnvironment); }

std::string ConsoleFolderIn(const std::string& workDir) {
    return workDir + "/" + std::string(kConsoleFolderName);
}

std::string QueueFileIn(const std::string& workDir) {
    return ConsoleFolderIn(workDir) + "/" + std::string(kQueueFileName);
}

std::string ProgramDir() {
    std::error_code error;
    // On error the path is empty, rfind finds no slash, and "." is returned; "/x" gives the empty
    // text.
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", error).string();
    std::string::size_type slash = exe.rfind('/');
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

}  // namespace forumwright
