// Where the system's files live: the three places every operation is handed,
// resolved once (the program's load step, the relay's start) and passed down
// as a value. Nothing reads them behind the caller's back.
//
// Paths are plain strings joined by concatenation: nothing here tests,
// creates or normalises a path. Whether a path can be used shows only when
// a file operation opens it.
#pragma once

#include <functional>
#include <string>

namespace forumwright {

struct Declarations {
    // The folder shared with the console; holds its queue and the scratch
    // files of the drop.
    std::string WorkDir;
    // WorkDir + "/UVOC/Input.POF".
    std::string QueueFile;
    // The program's own folder: forum inboxes and thread files.
    std::string ProgramDir;
};

// The value of an environment variable; an absent one gives the empty text.
using Environment = std::function<std::string(const char* name)>;
std::string ProcessEnvironment(const char* name);

// WorkDir is "UVO", else "TEMP", else "TMP", else `programDir`. An absent
// and an empty variable count alike; any other value is taken unchanged
// (spaces, a trailing slash, a relative path, a folder that does not exist).
// QueueFile follows from WorkDir.
Declarations ResolveDeclarations(const std::string& programDir, const Environment& environment);

// ResolveDeclarations for the running program: its own folder, its environment.
Declarations ResolveDeclarations();

// WorkDir + "/UVOC": the console's folder, which holds its queue.
std::string ConsoleFolderIn(const std::string& workDir);
// ConsoleFolderIn(workDir) + "/Input.POF".
std::string QueueFileIn(const std::string& workDir);

// The folder of the running executable, without a trailing slash (a program
// in "/" gives the empty text, so that ProgramDir() + "/" names the root).
std::string ProgramDir();

}  // namespace forumwright
