/*
 * Both functions copy the text in one pass. One drops a CR that directly precedes an LF; the other
 * adds a CR before an LF that lacks one. A lone CR passes through unchanged.
 */
#include "windows/LineBreaks.h"

namespace forumwright {

std::string ScreenLineBreaks(std::string_view fileText) {
    std::string text;
    text.reserve(fileText.size());
    for (std::size_t i = 0; i < fileText.size(); ++i) {
        if (fileText[i] == '\r' && i + 1 < fileText.size() && fileText[i + 1] == '\n') continue;
        text += fileText[i];
    }
    return text;
}

std::string FileLineBreaks(std::string_view screenText) {
    std::string text;
    text.reserve(screenText.size() + screenText.size() / 16);
    for (std::size_t i = 0; i < screenText.size(); ++i) {
        if (screenText[i] == '\n' && (i == 0 || screenText[i - 1] != '\r')) text += '\r';
        text += screenText[i];
    }
    return text;
}

}  // namespace forumwright
