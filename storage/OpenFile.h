// An open file descriptor, closed when the value goes away.
#pragma once

namespace forumwright {

class OpenFile {
  public:
    OpenFile() : descriptor_(-1) {}
    explicit OpenFile(int descriptor) : descriptor_(descriptor) {}
    OpenFile(OpenFile&& other) noexcept : descriptor_(other.Release()) {}
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    int Get() const { return descriptor_; }
    explicit operator bool() const { return descriptor_ >= 0; }
    int Release();

  private:
    int descriptor_;
};

}  // namespace forumwright
