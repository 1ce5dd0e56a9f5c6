// The title match and an index of a thread list by it.
//
// Two titles match when their upper-case forms agree, every letter the
// locale knows upper-cased. HasThread and AnswerThreads look titles up once
// per arriving entry, and a walk over a full list of 32,767 titles costs
// milliseconds per lookup, so the store keeps the positions of each
// upper-case form in a hash table. The list stays the one owner of the
// titles: the index only follows it, taking in the titles appended since
// its last lookup (titles are never changed or removed), and starts afresh
// when the locale's character type changes, since that changes the forms.
//
// A lookup of an ASCII title, in a locale that upper-cases ASCII as C does,
// hashes and compares the title as it folds it, eight bytes at a time in a
// register: writing the form out first and reading it back to hash it
// costs more than the rest of the lookup (the reads wait for the writes).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "forum/TitleList.h"

namespace forumwright {

// The locale's upper-casing of titles. Bytes below 128 are whole characters
// in every encoding a locale can use, so they go through a table made once;
// other characters are decoded with mbrtowc.
class TitleCase {
  public:
    TitleCase();

    // The upper-case form of `title`, one character of it per character of
    // the locale's encoding, or per byte where the bytes do not decode (a
    // byte that does not decode never equals a character that does). Written
    // compactly into `form`, which keeps its memory from one call to the
    // next: an ASCII character as its byte, any other as four bytes of 128
    // and over, so that two forms are equal exactly when the characters are.
    void Form(std::string_view title, std::string& form) const;

    // True when the form of `title` is the title with only a-z upper-cased:
    // every byte is ASCII and the locale upper-cases ASCII as C does (a
    // Turkish one, where "i" becomes a dotted capital I, does not).
    bool FormsAsAscii(std::string_view title) const;

  private:
    std::array<wchar_t, 128> ascii_;
    bool plainAscii_ = true;
};

// True when both titles have the same upper-case form.
bool TitlesMatch(std::string_view first, std::string_view second);

class TitleIndex {
  public:
    // The positions of `threads` whose titles have the upper-case form of
    // `title`, in ascending order, after taking in the titles appended since
    // the last call. `threads` must be the same list at every call.
    std::vector<int> Find(const TitleList& threads, std::string_view title);

    // Whether Find would give any position, without listing them.
    bool Contains(const TitleList& threads, std::string_view title);

  private:
    // An ASCII title that TitleCase::FormsAsAscii, standing for its form.
    struct AsciiTitle {
        std::string_view title;
    };
    // Hash and equality of forms, and of AsciiTitles as the forms they
    // stand for. Not noexcept, so that the table keeps each form's hash.
    struct FormHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view form) const;
        std::size_t operator()(AsciiTitle title) const;
    };
    struct FormEqual {
        using is_transparent = void;
        bool operator()(std::string_view form, std::string_view other) const;
        bool operator()(AsciiTitle title, std::string_view form) const;
        bool operator()(std::string_view form, AsciiTitle title) const;
    };

    // The first position whose title has the form of `title`, or -1.
    int First(const TitleList& threads, std::string_view title);
    void CatchUp(const TitleList& threads);

    std::string locale_;
    TitleCase titleCase_;
    std::string wanted_;
    // For each form, its first and last position; next_ links each position
    // to the next one of the same form (-1 at the last).
    std::unordered_map<std::string, std::pair<int, int>, FormHash, FormEqual> ends_;
    std::vector<int> next_;
};

}  // namespace forumwright
