/*
 * Buffer sets no put area, so every character reaches overflow. The first character of a line
 * takes the time stamp, and '\n' writes the line out in one piece.
 */
#include "console/TimedLog.h"

#include <ctime>

namespace forumwright {

TimedLog::TimedLog(std::ostream& out) : std::ostream(nullptr), buffer_(out) { rdbuf(&buffer_); }

int TimedLog::Buffer::overflow(int character) {
    // EOF adds nothing to the line and still reports success.
    if (character == traits_type::eof()) return traits_type::not_eof(character);
    if (line_.empty()) {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        char stamp[32];
        localtime_r(&now, &local);
        line_.assign(stamp, std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local));
    }
    line_.push_back(static_cast<char>(character));
    if (character == '\n') {
        out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
        out_.flush();
        line_.clear();
    }
    return character;
}

TimedLog::Buffer::~Buffer() {
    out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
    out_.flush();
}

// Flushes `out` only; a line still lacking '\n' stays held.
int TimedLog::Buffer::sync() {
    out_.flush();
    return 0;
}

}  // namespace forumwright
