// A crash at every step: an operation run in a child process that is
// killed at its Nth file-system call, N = 1, 2, ... until the child
// finishes; after each kill a fresh run in this process finishes the work,
// as the program or the console would after a restart.
#pragma once

#include <functional>
#include <string>

#include "tests/faults/FaultFolders.h"

namespace forumwright::testing {

struct CrashCase {
    const char* name;
    std::function<void()> prepare;            // lays out the files afresh
    std::function<void()> run;                // in the child, killed at its Nth call
    std::function<void(bool killed)> finish;  // the fresh run that finishes the work
    std::function<std::string()> check;       // what is wrong with the finished work
};

// Steps N over `crash`, reporting each wrong outcome as a test failure
// tagged with the case and N, and stray files that a later drop leaves in
// `folders`. Gives the number of calls the child made when it finished.
long KillAtEveryStep(const CrashCase& crash, const FaultFolders& folders);

}  // namespace forumwright::testing
