// Helpers that let a test read like a script: a fresh folder per test and
// raw bytes in and out of files.
#pragma once

#include <string>
#include <vector>

namespace forumwright::testing {

// A fresh folder under the system's temporary folder, removed with its
// content when the value goes away.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// Names in `folder`, sorted.
std::vector<std::string> FileNames(const std::string& folder);

}  // namespace forumwright::testing
