// Program-wide values and the forming of every path the system uses.
//
// Paths are plain strings joined by concatenation: nothing here tests,
// creates or normalises a path. Whether a path can be used shows only when
// a file operation opens it.
#pragma once

#include <string>
#include <string_view>

namespace forumwright {

// The folder shared with the console: "UVO", else "TEMP", else "TMP", else
// ProgramDir(). An absent and an empty variable count alike; any other value
// is taken unchanged. Empty until ResolveConsolePaths() has run.
const std::string& WorkDir();

// WorkDir() + "/UVOC/Input.POF". Empty until ResolveConsolePaths() has run.
const std::string& QueueFile();

// Sets WorkDir() and QueueFile() from the environment. The program calls it
// once, first thing at start-up; afterwards both are only read.
void ResolveConsolePaths();

// The folder of the running executable, without a trailing slash (a program
// in "/" gives the empty text, so that ProgramDir() + "/" names the root).
const std::string& ProgramDir();

// The file name of the running executable, without its folder.
const std::string& ProgramName();

// Test seam: makes ProgramDir() answer `dir` from now on. Only tests call
// it; the program has no setting that reaches it.
void OverrideProgramDirForTesting(std::string dir);

// ProgramDir() + "/" + the forum name exactly as typed.
std::string InboxPath(std::string_view forumName);

// ProgramDir() + "/" + HexNumber(threadNumber) + ".Thread".
std::string ThreadFilePath(unsigned threadNumber);

// Upper-case hexadecimal without leading zeros; zero is "0".
std::string HexNumber(unsigned long long number);

}  // namespace forumwright
