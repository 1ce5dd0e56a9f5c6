#include "console/nats/Subjects.h"

#include <gtest/gtest.h>

#include <vector>

namespace forumwright {
namespace {

// Names that differ only in ASCII letter case share a subject; every byte
// survives in a token that NATS takes as one plain token.
TEST(SubjectsTest, ForumSubjects) {
    struct Case {
        std::string name;
        std::string subject;
        std::string folded;
    } cases[] = {
        {"Agorant", "uvo.forum.41474F52414E54", "AGORANT"},
        {"agoRANT", "uvo.forum.41474F52414E54", "AGORANT"},
        {"a b.*>", "uvo.forum.4120422E2A3E", "A B.*>"},
        {"\xE9t\xE9", "uvo.forum.E954E9", "\xE9T\xE9"},
        {std::string("\0x", 2), "uvo.forum.0058", std::string("\0X", 2)},
        {"a:b;c", "uvo.forum.413A423B43", "A:B;C"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ForumSubject(c.name), c.subject) << c.name;
        EXPECT_EQ(FoldedForumOfSubject(c.subject), c.folded) << c.name;
    }
}

TEST(SubjectsTest, SubjectsThatNameNoForum) {
    for (std::string subject : {"uvo.forum.", "uvo.forum.4", "uvo.forum.4G", "uvo.forum.61",
                                "uvo.forum.4a", "uvo.other.41", "uvo.forum.41.a.b", "uvo.forum.41.",
                                "uvo.forum.41.a*", "uvo.forum.4G.alpha", "41"}) {
        EXPECT_EQ(FoldedForumOfSubject(subject), std::nullopt) << subject;
        EXPECT_EQ(OriginOfSubject(subject), std::nullopt) << subject;
    }
}

// A machine's own subject names the forum as the forum's subject does, and
// the machine; the forum's subject alone names no origin.
TEST(SubjectsTest, OriginSubjects) {
    EXPECT_EQ(OriginSubject("agoRANT", "office-1"), "uvo.forum.41474F52414E54.office-1");
    EXPECT_EQ(FoldedForumOfSubject("uvo.forum.41474F52414E54.office-1"), "AGORANT");
    EXPECT_EQ(OriginOfSubject("uvo.forum.41474F52414E54.office-1"), "office-1");
    EXPECT_EQ(OriginOfSubject("uvo.forum.41474F52414E54"), std::nullopt);
}

TEST(SubjectsTest, HexBytesRoundTrip) {
    std::string every;
    for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
    EXPECT_EQ(BytesFromHex(HexBytes(every)), every);
    EXPECT_EQ(HexBytes("\x01\xFF"), "01FF");
}

// IDs of different machines, epochs or serials never meet.
TEST(SubjectsTest, MessageIds) {
    EXPECT_EQ(MessageId("alpha", 0xAB, 10, 0x100), "alpha-AB-A-100");
    EXPECT_NE(MessageId("alpha", 1, 2, 3), MessageId("alpha", 2, 2, 3));
    EXPECT_NE(MessageId("alpha", 1, 2, 3), MessageId("alpha", 1, 3, 3));
    EXPECT_NE(MessageId("alpha", 1, 2, 3), MessageId("alpha", 1, 2, 4));
    EXPECT_NE(MessageId("a-1", 1, 2, 3), MessageId("a", 11, 2, 3));
}

}  // namespace
}  // namespace forumwright
