// The thread store's list, kept in the Reader window's `Threads` list box:
// one title per row, in the order the store added them. Each row keeps the
// title's bytes, so that a title that does not decode cleanly still matches
// its answers and is sent back as it came. It shows one row per thread: the
// title's first line in the locale's encoding, elided at the list's width
// (the list has no horizontal scroll bar), and the whole title in its tool
// tip; a title of many lines or a megabyte stays one row.
//
// The list box is a one-column table made to look and act as a list: a
// QListView lays every row out again for each row added (a millisecond at
// 32,000 rows, whatever its settings), while rows of a fixed height in a
// table need no layout at all.
#pragma once

#include <string>

#include "forum/ThreadStore.h"

class QTableWidget;

namespace forumwright {

// Makes `threads` a list box: one column as wide as the list, no headers,
// grid, horizontal scroll bar or editing, at most one selected row, Tab
// leaving it as it leaves any control, and every row as high as a row of
// text in its font, which it gives in pixels. Call it once, while the list
// is empty.
int ShowAsListBox(QTableWidget& threads);

class ThreadsList : public ThreadList {
  public:
    // `threads` must outlive this list.
    explicit ThreadsList(QTableWidget& threads);

    int Count() const override;
    std::string Title(int position) const override;
    void Append(const std::string& title) override;
    bool IsSelected(int position) const override;

    // The title of the selected row; empty when none is selected.
    std::string SelectedTitle() const;

  private:
    QTableWidget& threads_;
};

}  // namespace forumwright
