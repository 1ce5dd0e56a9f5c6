#include "storage/Lines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "storage/RecordFile.h"

namespace forumwright {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::size_t kFirstReadSize = 4 * 1024;

// True when every CR in the text has its LF right after it, so that its line
// ends are CR LF already. Lines are short, so a memchr per CR would cost more
// than this loop, which the compiler turns into vector compares.
bool EndsAreCrLf(const char* data, std::size_t size) {
    if (size == 0) return true;
    unsigned char lone = 0;
    for (std::size_t at = 0; at + 1 < size; ++at) {
        lone |= static_cast<unsigned char>((data[at] == '\r') & (data[at + 1] != '\n'));
    }
    return lone == 0 && data[size - 1] != '\r';
}

}  // namespace

LineReader::LineReader(int descriptor, std::uint64_t start)
    : descriptor_(descriptor),
      readAt_(start),
      buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)),
      readSize_(kFirstReadSize) {
    struct stat status;
    if (::fstat(descriptor, &status) == 0) {
        size_ = static_cast<std::uint64_t>(status.st_size);
    } else {
        failed_ = true;
    }
}

// Moves what is left of the buffer to its front and reads more after it.
bool LineReader::Fill() {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    if (readAt_ >= size_) return false;
    std::size_t wanted = std::min<std::uint64_t>({readSize_, kBufferSize - end_, size_ - readAt_});
    readSize_ = std::min(2 * readSize_, kBufferSize);
    ssize_t count = Retried([&] {
        return ::pread(descriptor_, buffer_.get() + end_, wanted, static_cast<off_t>(readAt_));
    });
    if (count < 0) failed_ = true;
    if (count <= 0) return false;
    end_ += static_cast<std::size_t>(count);
    readAt_ += static_cast<std::uint64_t>(count);
    return true;
}

bool LineReader::Next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        if (begin_ == end_ && !Fill()) return any;
        any = true;
        const char* start = buffer_.get() + begin_;
        const void* cr = std::memchr(start, '\r', end_ - begin_);
        if (cr == nullptr) {
            line.append(start, end_ - begin_);
            offset_ += end_ - begin_;
            begin_ = end_;
            continue;
        }
        std::size_t length = static_cast<const char*>(cr) - start;
        line.append(start, length);
        begin_ += length + 1;
        offset_ += length + 1;
        // A CR at the buffer's end may have its LF in the next read.
        if (begin_ == end_ && !Fill()) return true;
        if (begin_ < end_ && buffer_[begin_] == '\n') {
            ++begin_;
            ++offset_;
        }
        return true;
    }
}

std::string_view LineReader::Peek(std::size_t count) {
    while (end_ - begin_ < count && Fill()) {
    }
    return std::string_view(buffer_.get() + begin_, std::min(count, end_ - begin_));
}

// Takes a chunk that needs no change: every CR in it has its LF, and none is
// left pending from the chunk before.
bool LineEndWriter::TakeUnchanged(const char* data, std::size_t size) {
    if (pendingCr_ || !EndsAreCrLf(data, size)) return false;
    atLineStart_ = size >= 2 && data[size - 2] == '\r' && data[size - 1] == '\n';
    return true;
}

void LineEndWriter::Add(const char* data, std::size_t size, std::string& out) {
    if (size == 0) return;
    if (TakeUnchanged(data, size)) {
        out.append(data, size);
    } else {
        AddChanged(data, size, out);
    }
}

std::string_view LineEndWriter::Convert(std::string_view chunk, std::string& scratch) {
    if (chunk.empty() || TakeUnchanged(chunk.data(), chunk.size())) return chunk;
    scratch.clear();
    AddChanged(chunk.data(), chunk.size(), scratch);
    return scratch;
}

void LineEndWriter::AddChanged(const char* data, std::size_t size, std::string& out) {
    if (pendingCr_) {
        out += "\r\n";
        pendingCr_ = false;
        atLineStart_ = true;
        if (*data == '\n') {
            ++data;
            --size;
        }
    }
    while (size > 0) {
        const char* cr = static_cast<const char*>(std::memchr(data, '\r', size));
        std::size_t run = cr == nullptr ? size : static_cast<std::size_t>(cr - data);
        out.append(data, run);
        if (run > 0) atLineStart_ = false;
        if (cr == nullptr) return;
        data += run + 1;
        size -= run + 1;
        if (size == 0) {
            pendingCr_ = true;
            return;
        }
        out += "\r\n";
        atLineStart_ = true;
        if (*data == '\n') {
            ++data;
            --size;
        }
    }
}

void LineEndWriter::Finish(std::string& out) {
    if (pendingCr_ || !atLineStart_) out += "\r\n";
    pendingCr_ = false;
    atLineStart_ = true;
}

}  // namespace forumwright
