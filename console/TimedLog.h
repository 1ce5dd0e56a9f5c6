// The relay's log: each line it writes starts with the local date and time,
// so that a line in a terminal or a file says when it happened.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace forumwright {

// A stream that passes every line to `out` with "YYYY-MM-DD HH:MM:SS " in
// front, each line in one write, so that a line stays whole where other
// writers share `out`'s file. `out` must outlive it.
class TimedLog : public std::ostream {
  public:
    explicit TimedLog(std::ostream& out);

  private:
    class Buffer : public std::streambuf {
      public:
        explicit Buffer(std::ostream& out) : out_(out) {}
        ~Buffer() override;  // writes a last line that has no line end

      protected:
        int overflow(int character) override;
        int sync() override;

      private:
        std::ostream& out_;
        std::string line_;  // the line being written, its stamp in front
    };
    Buffer buffer_;
};

}  // namespace forumwright
