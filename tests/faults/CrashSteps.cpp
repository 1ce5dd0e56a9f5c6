/*
 * Reruns a crash case for N = 1, 2, ..., killing its child at the Nth faulted call, then finishing
 * and checking the work here, until the child ends on its own or a check fails.
 */
#include "tests/faults/CrashSteps.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>

#include "tests/ChildProcess.h"
#include "tests/faults/FaultInjection.h"

namespace forumwright::testing {

long KillAtEveryStep(const CrashCase& crash, const FaultFolders& folders) {
    for (long n = 1; n < 1000; ++n) {
        folders.RemoveStrays();
        crash.prepare();
        int status = -1;
        {
            ChildProcess child([&] {
                ArmFaults(FaultMode::KillAtNth, n);
                crash.run();
                DisarmFaults();
            });
            status = child.Wait(std::chrono::seconds(30));
        }
        // A SIGKILL is the armed fault firing; a clean exit means the run ended before call N.
        bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (!killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            ADD_FAILURE() << crash.name << ": the child failed, status " << status << ", N = " << n;
            return n;
        }
        crash.finish(killed);
        std::string wrong = crash.check();
        // Only after the check, which may run what finishes the work.
        wrong += ExpectNone("stray files", folders.StraysAfterADrop());
        EXPECT_EQ(wrong, "") << crash.name << ", killed at call " << n;
        // Without a kill the child made n - 1 calls, which is returned; a wrong outcome also ends
        // the steps.
        if (!killed || !wrong.empty()) return n - 1;
    }
    ADD_FAILURE() << crash.name << " does not end";
    return 0;
}

}  // namespace forumwright::testing
