// The thread store's list, kept in the Reader window's `Threads` list box:
// one title per item, in the order the store added them. Each item keeps the
// title's bytes, so that a title that does not decode cleanly still matches
// its answers and is sent back as it came. It shows one row per thread: the
// title's first line in the locale's encoding, elided at the list's width
// (the list has no horizontal scroll bar), and the whole title in its tool
// tip; a title of many lines or a megabyte stays one row.
#pragma once

#include <string>

#include "forum/ThreadStore.h"

class QListWidget;

namespace forumwright {

class ThreadsList : public ThreadList {
  public:
    // `threads` must outlive this list; its horizontal scroll bar goes.
    explicit ThreadsList(QListWidget& threads);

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
