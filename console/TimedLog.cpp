#include "console/TimedLog.h"

#include <ctime>

namespace forumwright {

TimedLog::TimedLog(std::ostream& out) : std::ostream(nullptr), buffer_(out) { rdbuf(&buffer_); }

int TimedLog::Buffer::overflow(int character) {
    if (character == traits_type::eof()) return traits_type::not_eof(character);
    if (lineStart_) {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        char stamp[32];
        localtime_r(&now, &local);
        out_.write(stamp, static_cast<std::streamsize>(
                              std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local)));
    }
    out_.put(static_cast<char>(character));
    lineStart_ = character == '\n';
    if (lineStart_) out_.flush();
    return character;
}

int TimedLog::Buffer::sync() {
    out_.flush();
    return 0;
}

}  // namespace forumwright
