#include "storage/Lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/TestFiles.h"

namespace forumwright {
namespace {

// The text through a LineEndWriter in two chunks split at `split`, given
// to Add, or to Convert when `convert`.
std::string InTwoChunks(const std::string& text, std::size_t split, bool convert) {
    LineEndWriter writer;
    std::string out;
    std::string scratch;
    for (std::string_view chunk :
         {std::string_view(text).substr(0, split), std::string_view(text).substr(split)}) {
        if (convert) {
            out += writer.Convert(chunk, scratch);
        } else {
            writer.Add(chunk.data(), chunk.size(), out);
        }
    }
    writer.Finish(out);
    return out;
}

TEST(LineEndWriterTest, EveryLineEndsWithCrLfWhereverTheChunksSplit) {
    struct Case {
        const char* label;
        std::string text;
        std::string written;
    } cases[] = {
        {"CR LF kept", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"last line ended", "a\r\nb", "a\r\nb\r\n"},
        {"CR alone", "a\rb\r", "a\r\nb\r\n"},
        {"LF alone is text", "a\nb\r\n", "a\nb\r\n"},
        {"LF alone at the end is text", "a\r\nb\n", "a\r\nb\n\r\n"},
        {"CR CR LF", "a\r\r\nb", "a\r\n\r\nb\r\n"},
        {"empty lines", "\r\n\r\r\n", "\r\n\r\n\r\n"},
        {"empty text", "", ""},
    };
    for (const Case& c : cases) {
        for (std::size_t split = 0; split <= c.text.size(); ++split) {
            for (bool convert : {false, true}) {
                EXPECT_EQ(InTwoChunks(c.text, split, convert), c.written)
                    << c.label << ", split at " << split << (convert ? ", converted" : ", added");
            }
        }
    }
}

// A reader without the lock that met the end of the file at one read and an
// append at the next took the appended header for text, and the entries
// on both sides of it for one.
TEST(LineReaderTest, AFileThatGrowsIsReadAsItStoodWhenTheReaderWasMade) {
    struct Case {
        const char* label;
        std::string before;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty", "", {}},
        {"one entry", "--- Entry 1\r\nMSG; a\r\n", {"--- Entry 1", "MSG; a"}},
        {"a last line without its end", "--- Entry 1\r\nMSG; a", {"--- Entry 1", "MSG; a"}},
    };
    for (const Case& c : cases) {
        testing::TempFolder folder;
        std::string path = folder / "inbox";
        testing::WriteBytes(path, c.before);
        int descriptor = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        LineReader reader(descriptor);
        const std::string appended = "--- Entry 2\r\nMSG; b\r\n";
        ASSERT_EQ(::write(descriptor, appended.data(), appended.size()),
                  static_cast<ssize_t>(appended.size()));
        std::vector<std::string> lines;
        for (std::string line; reader.Next(line);) lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << c.label;
        EXPECT_EQ(reader.Peek(3), "") << c.label;
        EXPECT_FALSE(reader.Failed()) << c.label;
        EXPECT_EQ(reader.Offset(), c.before.size()) << c.label;
        ::close(descriptor);
    }
}

}  // namespace
}  // namespace forumwright
