// The thread store's list, kept in the Reader window's `Threads` list box:
// one title per item, in the order the store added them. Each item shows its
// title in the locale's encoding and keeps the title's bytes beside it, so
// that a title that does not decode cleanly still matches its answers and is
// sent back as it came.
#pragma once

#include <string>

#include "forum/ThreadStore.h"

class QListWidget;

namespace forumwright {

class ThreadsList : public ThreadList {
  public:
    // `threads` must outlive this list.
    explicit ThreadsList(QListWidget& threads) : threads_(threads) {}

    int Count() const override;
    std::string Title(int position) const override;
    void Append(const std::string& title) override;
    bool IsSelected(int position) const override;

    // The title of the selected item; empty when none is selected.
    std::string SelectedTitle() const;

  private:
    QListWidget& threads_;
};

}  // namespace forumwright
