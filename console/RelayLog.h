// The relay's one log: whole lines, each "uvo-console: " + the text, from
// any thread, handed to every part of the relay that speaks.
//
// The NATS client reports connection changes on threads of its own while
// the relay's two sides log from theirs; one lock per line keeps lines
// whole. The relay writes it onto a TimedLog, which puts the time in front
// of each line; tests read it from a string stream.
#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

namespace forumwright {

class RelayLog {
  public:
    // `out` must outlive the log.
    explicit RelayLog(std::ostream& out) : out_(&out) {}

    // Writes "uvo-console: " + `text` and a line end, and flushes.
    void Line(std::string_view text) {
        std::lock_guard<std::mutex> hold(lock_);
        *out_ << "uvo-console: " << text << std::endl;
    }

  private:
    std::mutex lock_;
    std::ostream* out_;
};

}  // namespace forumwright
