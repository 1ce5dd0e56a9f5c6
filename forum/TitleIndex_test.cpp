#include "forum/TitleIndex.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "forum/MemoryThreadList.h"

namespace forumwright {
namespace {

using Positions = std::vector<int>;

// What the index must give: every position whose title matches, found by
// walking the whole list.
Positions Walk(const ThreadList& threads, const std::string& title) {
    Positions positions;
    for (int position = 0; position < threads.Count(); ++position) {
        if (TitlesMatch(threads.Title(position), title)) positions.push_back(position);
    }
    return positions;
}

// Printable bytes for a failure message.
std::string Shown(const std::string& text) {
    std::string shown;
    for (unsigned char c : text) {
        shown += c >= 32 && c < 127 ? std::string(1, static_cast<char>(c))
                                    : "\\x" + std::to_string(static_cast<int>(c));
    }
    return "\"" + shown + "\"";
}

const std::vector<std::string> kTitles = {
    "Lunch plans",
    "LUNCH PLANS",
    "",
    "a\r\nb",
    "A\r\nB",
    "\xE9",
    "\xC9",
    "\xFF",
    "caf\xC3\xA9",  // café
    "CAF\xC3\x89",  // CAFÉ
    "x\xC3",
    "Tea, coffee",
    " spaced ",
    "Lunch plans",
    // The bytes on either side of a-z and A-Z, and titles of one and two
    // whole words of eight bytes and past them.
    "`az{",
    "@AZ[",
    "\x7F~",
    "exactly8",
    "EXACTLY8",
    "sixteen bytes!!!",
    "Sixteen bytes!!!?",
    "i",
    "I",
};
const std::vector<std::string> kOthers = {
    "lunch plans", "cafe", "nothing", " ",        "X\xC3",
    "a\nb",        "@az[", "`AZ{",    "exactly9", "SIXTEEN BYTES!!!"};

void ExpectSameAsWalk(const MemoryThreadList& threads, const std::string& label) {
    for (const std::vector<std::string>* queries : {&kTitles, &kOthers}) {
        for (const std::string& query : *queries) {
            EXPECT_EQ(threads.Index().Find(threads, query), Walk(threads, query))
                << label << ", " << Shown(query);
        }
    }
}

// Titles that differ in case, empty, multi-line and 8-bit ones, listed twice
// (which AddThread never does, but a list may hold), looked up while the
// list grows and across a change of locale. A Turkish locale, where it is
// installed, upper-cases "i" out of ASCII.
TEST(TitleIndexTest, GivesTheSameAnswersAsAWalk) {
    std::string former = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "C.UTF-8", "tr_TR.UTF-8"}) {
        if (std::setlocale(LC_ALL, locale) == nullptr) continue;
        MemoryThreadList threads;
        ExpectSameAsWalk(threads, std::string(locale) + ", empty list");
        for (const std::string& title : kTitles) {
            threads.Append(title);
            ExpectSameAsWalk(
                threads, std::string(locale) + ", " + std::to_string(threads.Count()) + " titles");
        }
        std::setlocale(LC_ALL, locale == std::string("C") ? "C.UTF-8" : "C");
        ExpectSameAsWalk(threads, std::string(locale) + ", then the other locale");
    }
    std::setlocale(LC_ALL, former.c_str());
}

TEST(TitleIndexTest, AFullListOf32767Titles) {
    MemoryThreadList threads;
    for (int position = 0; position < 32767; ++position) {
        threads.Append(position % 4096 == 7 ? (position % 2 ? "Repeated" : "rEPEATED")
                                            : "Thread title number " + std::to_string(position));
    }
    Positions repeated;
    for (int position = 7; position < 32767; position += 4096) repeated.push_back(position);
    EXPECT_EQ(threads.Index().Find(threads, "REPEATED"), repeated);
    for (const char* query : {"thread title number 0", "THREAD TITLE NUMBER 32766",
                              "Thread title number 32767", "Thread title number 7", ""}) {
        EXPECT_EQ(threads.Index().Find(threads, query), Walk(threads, query)) << query;
    }
    EXPECT_EQ(threads.Index().Find(threads, "thread title number 32766"), Positions{32766});
}

}  // namespace
}  // namespace forumwright
