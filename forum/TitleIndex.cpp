#include "forum/TitleIndex.h"

#include <clocale>
#include <cwchar>
#include <cwctype>

#include "forum/ThreadStore.h"

namespace forumwright {
namespace {

// Marks a byte that does not decode in the locale's encoding, so that it
// compares as itself and never equals a decoded character.
constexpr wchar_t kUndecodedByte = 0x110000;

// The upper-case form of the character at the start of `rest`, and how many
// bytes it takes.
wchar_t UpperOfMultibyte(std::string_view rest, std::mbstate_t& state, std::size_t& used) {
    wchar_t character = 0;
    used = std::mbrtowc(&character, rest.data(), rest.size(), &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
        used = 1;
        state = std::mbstate_t{};
        return static_cast<wchar_t>(kUndecodedByte + static_cast<unsigned char>(rest[0]));
    }
    return static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(character)));
}

}  // namespace

TitleCase::TitleCase() {
    for (int byte = 0; byte < 128; ++byte) {
        ascii_[byte] = static_cast<wchar_t>(std::towupper(std::btowc(byte)));
    }
}

std::wstring TitleCase::Form(std::string_view title) const {
    std::wstring form;
    form.reserve(title.size());
    std::mbstate_t state{};
    for (std::size_t at = 0; at < title.size();) {
        unsigned char byte = static_cast<unsigned char>(title[at]);
        std::size_t used = 1;
        form += byte < 128 ? ascii_[byte] : UpperOfMultibyte(title.substr(at), state, used);
        at += used;
    }
    return form;
}

bool TitlesMatch(std::string_view first, std::string_view second) {
    TitleCase titleCase;
    return titleCase.Form(first) == titleCase.Form(second);
}

std::vector<int> TitleIndex::Find(const ThreadList& threads, std::string_view title) {
    CatchUp(threads);
    std::vector<int> positions;
    auto found = ends_.find(titleCase_.Form(title));
    if (found == ends_.end()) return positions;
    for (int position = found->second.first; position >= 0; position = next_[position]) {
        positions.push_back(position);
    }
    return positions;
}

void TitleIndex::CatchUp(const ThreadList& threads) {
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    if ((locale != nullptr && locale_ != locale) || next_.size() > std::size_t(threads.Count())) {
        locale_ = locale != nullptr ? locale : "";
        titleCase_ = TitleCase();
        ends_.clear();
        next_.clear();
    }
    for (int position = static_cast<int>(next_.size()); position < threads.Count(); ++position) {
        next_.push_back(-1);
        auto [form, added] =
            ends_.try_emplace(titleCase_.Form(threads.Title(position)), position, position);
        if (!added) {
            next_[form->second.second] = position;
            form->second.second = position;
        }
    }
}

}  // namespace forumwright
