#include "forum/ThreadStore.h"

#include <cwchar>
#include <cwctype>
#include <exception>
#include <system_error>

#include "storage/Declarations.h"
#include "storage/File.h"

namespace forumwright {
namespace {

// Marks a byte that does not decode in the locale's encoding, so that it
// compares as itself and never equals a decoded character.
constexpr wchar_t kUndecodedByte = 0x110000;

// The upper-case form of `title`, one wide character per character of the
// locale's encoding, or per byte where the bytes do not decode.
std::wstring UpperForm(std::string_view title) {
    std::wstring form;
    form.reserve(title.size());
    std::mbstate_t state{};
    std::size_t at = 0;
    while (at < title.size()) {
        wchar_t character = 0;
        std::size_t used = std::mbrtowc(&character, title.data() + at, title.size() - at, &state);
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
            form += static_cast<wchar_t>(kUndecodedByte + static_cast<unsigned char>(title[at]));
            state = std::mbstate_t{};
            ++at;
            continue;
        }
        form += static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(character)));
        at += used == 0 ? 1 : used;
    }
    return form;
}

// The first position at or after `from` whose title has the upper-case form
// `wanted`, or -1. Walks the list afresh at every call: nothing is cached.
int FindThread(const ThreadList& threads, const std::wstring& wanted, int from) {
    for (int position = from; position < threads.Count(); ++position) {
        if (UpperForm(threads.Title(position)) == wanted) return position;
    }
    return -1;
}

void AppendSkippingFailure(unsigned threadNumber, const std::string& text) {
    try {
        AppendEntry(ThreadFilePath(threadNumber), text);
    } catch (const std::system_error&) {
        // A thread file that cannot be written loses this entry; the list
        // and the other threads go on.
    }
}

}  // namespace

bool TitlesMatch(std::string_view first, std::string_view second) {
    return UpperForm(first) == UpperForm(second);
}

bool HasThread(const ThreadList& threads, std::string_view title) {
    return FindThread(threads, UpperForm(title), 0) >= 0;
}

bool AddThread(ThreadList& threads, std::string_view title) {
    if (threads.Count() >= kMaxThreads) return false;
    threads.Append(std::string(title));
    std::string text = "Query: \r\n";
    text += title;
    text += "\r\n";
    AppendSkippingFailure(static_cast<unsigned>(threads.Count() - 1), text);
    return true;
}

void AnswerThreads(const ThreadList& threads, std::string_view title, std::string_view answer) {
    std::wstring wanted = UpperForm(title);
    std::string text = "\r\nAnswer:\r\n";
    text += answer;
    for (int position = FindThread(threads, wanted, 0); position >= 0;
         position = FindThread(threads, wanted, position + 1)) {
        AppendSkippingFailure(static_cast<unsigned>(position), text);
    }
}

ThreadView ThreadViewText(const ThreadList& threads) {
    ThreadView view;
    for (int position = 0; position < threads.Count(); ++position) {
        if (!threads.IsSelected(position)) continue;
        view.text += "\r\n";
        view.selected = true;
        try {
            view.text += ReadAll(ThreadFilePath(static_cast<unsigned>(position)));
        } catch (const std::exception&) {
            // A missing or unreadable thread file shows as the leading
            // line alone; the thread stays selected, so it can be answered.
        }
    }
    return view;
}

}  // namespace forumwright
