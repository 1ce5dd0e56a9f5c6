// The line rule of entry files, for the readers of storage/File.cpp: a line
// ends at CR LF or at a CR alone; an LF without a CR before it belongs to
// its line; the last line may lack its end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace forumwright {

// Reads lines from a descriptor through one buffer, so that memory does not
// grow with the file, only with the longest line read.
class LineReader {
  public:
    explicit LineReader(int descriptor);

    // Puts the next line, without its end, into `line`. False at the end of
    // the file or on a read error (then Failed() is true).
    bool Next(std::string& line);

    // Up to `count` bytes from the start of the next line, without taking
    // them; fewer only at the end of the file. Line ends are not looked at.
    std::string_view Peek(std::size_t count);

    // Bytes consumed so far, line ends included.
    std::uint64_t Offset() const { return offset_; }
    bool Failed() const { return failed_; }

  private:
    bool Fill();

    int descriptor_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t offset_ = 0;
    bool failed_ = false;
};

// Rewrites a stream of text so that every line ends with CR LF, the last
// line included, one chunk at a time.
class LineEndWriter {
  public:
    // Appends `size` bytes of text, with line ends made CR LF, to `out`.
    void Add(const char* data, std::size_t size, std::string& out);
    // Appends whatever the last line still lacks.
    void Finish(std::string& out);

  private:
    bool pendingCr_ = false;
    bool atLineStart_ = true;
};

}  // namespace forumwright
