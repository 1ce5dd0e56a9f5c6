// A fixture for tests that run the program's file operations: ProgramDir()
// answers a fresh folder, and WorkDir() (through "UVO") another one, so that
// thread files, inboxes and scratch files all stay inside the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "storage/Declarations.h"
#include "tests/TestFiles.h"

namespace forumwright::testing {

// Matches one written entry header, whatever its stamp.
inline const std::string kEntryHeaderPattern = "--- Entry [0-9A-F]+\r\n";

class ProgramFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        OverrideProgramDirForTesting(program_.Path());
        ::setenv("UVO", work_.Path().c_str(), 1);
        ResolveConsolePaths();
    }

    TempFolder program_;
    TempFolder work_;
};

}  // namespace forumwright::testing
