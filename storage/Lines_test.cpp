#include "storage/Lines.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace forumwright
