// The relay's log: each line it writes starts with the local date and time,
// so that a line in a terminal or a file says when it happened.
#pragma once

#include <ostream>
#include <streambuf>

namespace forumwright {

// A stream that passes every line to `out` with "YYYY-MM-DD HH:MM:SS " in
// front. `out` must outlive it.
class TimedLog : public std::ostream {
  public:
    explicit TimedLog(std::ostream& out);

  private:
    class Buffer : public std::streambuf {
      public:
        explicit Buffer(std::ostream& out) : out_(out) {}

      protected:
        int overflow(int character) override;
        int sync() override;

      private:
        std::ostream& out_;
        bool lineStart_ = true;
    };
    Buffer buffer_;
};

}  // namespace forumwright
