// A thread list held in memory, for tests and for runs without windows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "forum/ThreadList.h"

namespace forumwright {

class MemoryThreadList : public ThreadList {
  public:
    int Count() const override { return static_cast<int>(titles_.size()); }
    std::string Title(int position) const override { return titles_.at(position); }
    void Append(const std::string& title) override { titles_.push_back(title); }
    bool IsSelected(int position) const override { return selected_ == position; }

    // Selects `position`, or nothing when it is std::nullopt.
    void Select(std::optional<int> position) { selected_ = position; }
    const std::vector<std::string>& Titles() const { return titles_; }

  private:
    std::vector<std::string> titles_;
    std::optional<int> selected_;
};

}  // namespace forumwright
