#include "forum/TitleIndex.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>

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

// Spreads the bits of each word over the whole hash: 2^64 over the golden
// ratio, the usual multiplier of multiplicative hashing.
constexpr std::uint64_t kHashMultiplier = 0x9E3779B97F4A7C15;

std::uint64_t Mix(std::uint64_t hash, std::uint64_t word) {
    hash = (hash ^ word) * kHashMultiplier;
    return hash ^ (hash >> 29);
}

// `word` with each of its bytes a-z upper-cased, all eight at once; every
// byte must be ASCII. A byte's top bit is set by adding 0x1F when it is at
// least "a", and by adding 0x05 when it is past "z"; no sum carries into
// the next byte.
std::uint64_t UpperAscii(std::uint64_t word) {
    constexpr std::uint64_t kEach = 0x0101010101010101;
    std::uint64_t fromA = word + 0x1F * kEach;
    std::uint64_t pastZ = word + 0x05 * kEach;
    return word - ((fromA & ~pastZ & 0x80 * kEach) >> 2);
}

// Hashes `bytes` eight at a time, each word upper-cased first when `upper`
// (for an ASCII title), so that a title hashes as its form does. The last
// word is put together byte by byte: copying it through memory would make
// the next read wait.
template <bool upper>
std::size_t HashWords(std::string_view bytes) {
    std::uint64_t hash = bytes.size() * kHashMultiplier;
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        hash = Mix(hash, upper ? UpperAscii(word) : word);
    }
    if (at < bytes.size()) {
        std::uint64_t word = 0;
        for (std::size_t byte = 0; at + byte < bytes.size(); ++byte) {
            word |= std::uint64_t{static_cast<unsigned char>(bytes[at + byte])} << (8 * byte);
        }
        hash = Mix(hash, upper ? UpperAscii(word) : word);
    }
    return static_cast<std::size_t>(hash);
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
        int plain = byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte;
        plainAscii_ = plainAscii_ && ascii_[byte] == plain;
    }
}

bool TitleCase::FormsAsAscii(std::string_view title) const {
    unsigned char bytes = 0;
    for (char byte : title) bytes |= static_cast<unsigned char>(byte);
    return plainAscii_ && bytes < 128;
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

std::size_t TitleIndex::FormHash::operator()(std::string_view form) const {
    return HashWords<false>(form);
}

std::size_t TitleIndex::FormHash::operator()(AsciiTitle title) const {
    return HashWords<true>(title.title);
}

bool TitleIndex::FormEqual::operator()(std::string_view form, std::string_view other) const {
    return form == other;
}

bool TitleIndex::FormEqual::operator()(AsciiTitle title, std::string_view form) const {
    return std::equal(title.title.begin(), title.title.end(), form.begin(), form.end(),
                      [](char byte, char formByte) {
                          return (byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte) == formByte;
                      });
}

bool TitleIndex::FormEqual::operator()(std::string_view form, AsciiTitle title) const {
    return (*this)(title, form);
}

int TitleIndex::First(const TitleList& threads, std::string_view title) {
    CatchUp(threads);
    auto found = ends_.end();
    if (titleCase_.FormsAsAscii(title)) {
        found = ends_.find(AsciiTitle{title});
    } else {
        titleCase_.Form(title, wanted_);
        found = ends_.find(std::string_view(wanted_));
    }
    return found == ends_.end() ? -1 : found->second.first;
}

std::vector<int> TitleIndex::Find(const TitleList& threads, std::string_view title) {
    std::vector<int> positions;
    for (int position = First(threads, title); position >= 0; position = next_[position]) {
        positions.push_back(position);
    }
    return positions;
}

bool TitleIndex::Contains(const TitleList& threads, std::string_view title) {
    return First(threads, title) >= 0;
}

void TitleIndex::CatchUp(const TitleList& threads) {
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    int count = threads.Count();
    if ((locale != nullptr && std::strcmp(locale_.c_str(), locale) != 0) ||
        next_.size() > std::size_t(count)) {
        locale_ = locale != nullptr ? locale : "";
        titleCase_ = TitleCase();
        ends_.clear();
        next_.clear();
    }
    for (int position = static_cast<int>(next_.size()); position < count; ++position) {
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
