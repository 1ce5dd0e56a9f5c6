// A fixture for tests that run the program's file operations: the program
// folder and WorkDir are two fresh folders, so that thread files, inboxes and
// scratch files all stay inside the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "storage/Declarations.h"
#include "tests/TestFiles.h"

namespace forumwright::testing {

// Matches one written entry header, whatever its stamp.
inline const std::string kEntryHeaderPattern = "--- Entry [0-9A-F]+\r\n";

class ProgramFolderTest : public ::testing::Test {
  protected:
    TempFolder program_;
    TempFolder work_;
    Declarations places_{work_.Path(), QueueFileIn(work_.Path()), program_.Path()};
};

}  // namespace forumwright::testing
