// The line rule of entry files, for the readers of storage/File.cpp: a line
// ends at CR LF or at a CR alone; an LF without a CR before it belongs to
// its line; the last line may lack its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace forumwright {

// Reads lines from a plain file's descriptor through one buffer, so that
// memory does not grow with the file, only with the longest line read. It
// reads with pread from `start` on and leaves the descriptor's position
// alone. The first read asks for a few KB and later ones for more, so that
// a short entry at the head of a huge file costs no more than a short file.
// It reads the file as long as it was when the reader was made: a reader
// without the lock would otherwise find the end of the file at one read and
// an append made meanwhile at the next, and take a header for text.
class LineReader {
  public:
    explicit LineReader(int descriptor, std::uint64_t start = 0);

    // Puts the next line, without its end, into `line`. False at the end of
    // the file or on a read error (then Failed() is true).
    bool Next(std::string& line);

    // Up to `count` bytes from the start of the next line, without taking
    // them; fewer only at the end of the file. Line ends are not looked at.
    std::string_view Peek(std::size_t count);

    // Bytes consumed so far, line ends included, counted from `start`.
    std::uint64_t Offset() const { return offset_; }
    bool Failed() const { return failed_; }

  private:
    bool Fill();

    int descriptor_;
    std::uint64_t readAt_;
    std::uint64_t size_ = 0;  // of the file when the reader was made
    // Not zeroed: only the bytes between begin_ and end_ are ever looked at.
    std::unique_ptr<char[]> buffer_;
    std::size_t readSize_;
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
    // The next chunk of text with line ends made CR LF: `chunk` itself when
    // it needs no change, as most do, else `scratch` holding the changed
    // text. Valid until either is changed.
    std::string_view Convert(std::string_view chunk, std::string& scratch);
    // Appends whatever the last line still lacks.
    void Finish(std::string& out);

  private:
    bool TakeUnchanged(const char* data, std::size_t size);
    void AddChanged(const char* data, std::size_t size, std::string& out);

    bool pendingCr_ = false;
    bool atLineStart_ = true;
};

}  // namespace forumwright
