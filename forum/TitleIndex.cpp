#include "forum/TitleIndex.h"

#include <clocale>
#include <cstdint>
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

void AppendCharacter(wchar_t character, std::string& form) {
    auto code = static_cast<std::uint32_t>(character);
    if (code < 128) {
        form += static_cast<char>(code);
        return;
    }
    for (int shift = 21; shift >= 0; shift -= 7) {
        form += static_cast<char>(0x80 | ((code >> shift) & 0x7F));
    }
}

}  // namespace

TitleCase::TitleCase() {
    for (int byte = 0; byte < 128; ++byte) {
        ascii_[byte] = static_cast<wchar_t>(std::towupper(std::btowc(byte)));
    }
}

void TitleCase::Form(std::string_view title, std::string& form) const {
    // Most titles are ASCII and stay one byte a character: written in place.
    form.resize(title.size());
    std::size_t at = 0;
    for (; at < title.size(); ++at) {
        unsigned char byte = static_cast<unsigned char>(title[at]);
        if (byte >= 128 || ascii_[byte] >= 128) break;
        form[at] = static_cast<char>(ascii_[byte]);
    }
    form.resize(at);
    std::mbstate_t state{};
    while (at < title.size()) {
        unsigned char byte = static_cast<unsigned char>(title[at]);
        std::size_t used = 1;
        AppendCharacter(byte < 128 ? ascii_[byte] : UpperOfMultibyte(title.substr(at), state, used),
                        form);
        at += used;
    }
}

bool TitlesMatch(std::string_view first, std::string_view second) {
    TitleCase titleCase;
    std::string firstForm, secondForm;
    titleCase.Form(first, firstForm);
    titleCase.Form(second, secondForm);
    return firstForm == secondForm;
}

std::vector<int> TitleIndex::Find(const ThreadList& threads, std::string_view title) {
    CatchUp(threads);
    std::vector<int> positions;
    titleCase_.Form(title, wanted_);
    auto found = ends_.find(wanted_);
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
        titleCase_.Form(threads.Title(position), wanted_);
        auto [form, added] = ends_.try_emplace(wanted_, position, position);
        if (!added) {
            next_[form->second.second] = position;
            form->second.second = position;
        }
    }
}

}  // namespace forumwright
