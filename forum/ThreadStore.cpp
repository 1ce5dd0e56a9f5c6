#include "forum/ThreadStore.h"

#include <array>
#include <cwchar>
#include <cwctype>
#include <exception>
#include <system_error>

#include "storage/File.h"
#include "storage/Names.h"

namespace forumwright {
namespace {

// Marks a byte that does not decode in the locale's encoding, so that it
// compares as itself and never equals a decoded character.
constexpr wchar_t kUndecodedByte = 0x110000;

// The locale's upper-casing of titles, set up once per lookup. Bytes below
// 128 are whole characters in every encoding a locale can use, so they go
// through a table; other characters are decoded with mbrtowc.
class TitleCase {
  public:
    TitleCase() {
        for (int byte = 0; byte < 128; ++byte) {
            ascii_[byte] = static_cast<wchar_t>(std::towupper(std::btowc(byte)));
        }
    }

    // The upper-case form: one wide character per character of the
    // locale's encoding, or per byte where the bytes do not decode.
    std::wstring Form(std::string_view title) const {
        std::wstring form;
        ForEachUpper(title, [&form](wchar_t upper) {
            form += upper;
            return true;
        });
        return form;
    }

    // Whether `title` has the upper-case form `form`; stops at the first
    // character that differs.
    bool HasForm(std::string_view title, std::wstring_view form) const {
        std::size_t matched = 0;
        return ForEachUpper(title,
                            [&](wchar_t upper) {
                                return matched < form.size() && form[matched++] == upper;
                            }) &&
               matched == form.size();
    }

  private:
    // Gives `take` each upper-case character in turn, until it gives false.
    // True when every character was taken.
    template <typename Take>
    bool ForEachUpper(std::string_view title, Take take) const {
        std::mbstate_t state{};
        std::size_t at = 0;
        while (at < title.size()) {
            unsigned char byte = static_cast<unsigned char>(title[at]);
            wchar_t upper = byte < 128 ? ascii_[byte] : 0;
            std::size_t used = 1;
            if (byte >= 128) {
                wchar_t character = 0;
                used = std::mbrtowc(&character, title.data() + at, title.size() - at, &state);
                if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
                    upper = static_cast<wchar_t>(kUndecodedByte + byte);
                    used = 1;
                    state = std::mbstate_t{};
                } else {
                    upper =
                        static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(character)));
                }
            }
            if (!take(upper)) return false;
            at += used;
        }
        return true;
    }

    std::array<wchar_t, 128> ascii_;
};

// The first position at or after `from` whose title has the upper-case form
// `wanted`, or -1. Walks the list afresh at every call: nothing is cached.
int FindThread(const ThreadList& threads, const TitleCase& titleCase, std::wstring_view wanted,
               int from) {
    for (int position = from; position < threads.Count(); ++position) {
        if (titleCase.HasForm(threads.Title(position), wanted)) return position;
    }
    return -1;
}

void AppendSkippingFailure(const std::string& folder, unsigned threadNumber,
                           const std::string& text) {
    try {
        AppendEntry(ThreadFilePath(folder, threadNumber), text);
    } catch (const std::system_error&) {
        // A thread file that cannot be written loses this entry; the list
        // and the other threads go on.
    }
}

}  // namespace

bool TitlesMatch(std::string_view first, std::string_view second) {
    TitleCase titleCase;
    return titleCase.HasForm(second, titleCase.Form(first));
}

bool HasThread(const ThreadList& threads, std::string_view title) {
    TitleCase titleCase;
    return FindThread(threads, titleCase, titleCase.Form(title), 0) >= 0;
}

bool AddThread(const std::string& folder, ThreadList& threads, std::string_view title) {
    if (threads.Count() >= kMaxThreads) return false;
    threads.Append(std::string(title));
    std::string text = "Query: \r\n";
    text += title;
    text += "\r\n";
    AppendSkippingFailure(folder, static_cast<unsigned>(threads.Count() - 1), text);
    return true;
}

void AnswerThreads(const std::string& folder, const ThreadList& threads, std::string_view title,
                   std::string_view answer) {
    TitleCase titleCase;
    std::wstring wanted = titleCase.Form(title);
    std::string text = "\r\nAnswer:\r\n";
    text += answer;
    for (int position = FindThread(threads, titleCase, wanted, 0); position >= 0;
         position = FindThread(threads, titleCase, wanted, position + 1)) {
        AppendSkippingFailure(folder, static_cast<unsigned>(position), text);
    }
}

ThreadView ThreadViewText(const std::string& folder, const ThreadList& threads) {
    ThreadView view;
    for (int position = 0; position < threads.Count(); ++position) {
        if (!threads.IsSelected(position)) continue;
        view.text += "\r\n";
        view.selected = true;
        try {
            view.text += ReadAll(ThreadFilePath(folder, static_cast<unsigned>(position)));
        } catch (const std::exception&) {
            // A missing or unreadable thread file shows as the leading
            // line alone; the thread stays selected, so it can be answered.
        }
    }
    return view;
}

}  // namespace forumwright
