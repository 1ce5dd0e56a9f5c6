// Helpers that let a test read like a script: a fresh folder per test and
// raw bytes in and out of files.
#pragma once

#include <chrono>
#include <functional>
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
// Whether `path` holds nothing or is not there; a relay may take it away
// while it is looked at.
bool EmptyOrGone(const std::string& path);
// Names in `folder`, sorted.
std::vector<std::string> FileNames(const std::string& folder);

// The entries of an entry file's bytes whose lines all end in CR LF: for
// each header, the lines after it up to the next header, each followed by
// CR LF (as ReadFirstEntry gives them). Lines ahead of the first header are
// left out.
std::vector<std::string> EntryTexts(const std::string& bytes);

// The bytes with the stamp of every written entry header made "S", so that
// a test can compare whole files.
std::string Unstamped(const std::string& bytes);

// Whether a watch of this process for closes (inotify) is on the file at
// `path`: a lock waiter has found the lock held and waits for its holder.
bool WatchedForCloses(const std::string& path);

// Waits up to `limit` for `done`, trying every few milliseconds.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace forumwright::testing
