// The list of thread titles that the thread store works on.
#pragma once

#include <string>

#include "forum/TitleIndex.h"
#include "forum/TitleList.h"

namespace forumwright {

// The list keeps insertion order and has at most one selected position. The
// Reader window's list implements it; so does a plain in-memory list in
// tests.
class ThreadList : public TitleList {
  public:
    virtual void Append(const std::string& title) = 0;
    virtual bool IsSelected(int position) const = 0;

    // The store's index of these titles; the list itself never uses it.
    TitleIndex& Index() const { return index_; }

  private:
    mutable TitleIndex index_;
};

// The list holds at most this many titles (positions are 16-bit signed).
inline constexpr int kMaxThreads = 32767;

}  // namespace forumwright
