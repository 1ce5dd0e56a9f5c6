// The relay's log: whole lines, each with its time, from any thread.
//
// The NATS client reports connection changes on threads of its own while
// the relay's two sides log from theirs; one lock per line keeps lines
// whole.
#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

#include "console/TimedLog.h"

namespace forumwright {

class StatusLog {
  public:
    // `out` must outlive the log.
    explicit StatusLog(std::ostream& out) : out_(out) {}

    // Writes the time, "uvo-console: " + `text` and a line end, and flushes.
    void Line(std::string_view text) {
        std::lock_guard<std::mutex> hold(lock_);
        out_ << "uvo-console: " << text << std::endl;
    }

    // Writes `lines`, each already prefixed and ended, with its time.
    void Text(std::string_view lines) {
        std::lock_guard<std::mutex> hold(lock_);
        out_ << lines << std::flush;
    }

  private:
    std::mutex lock_;
    TimedLog out_;
};

}  // namespace forumwright
