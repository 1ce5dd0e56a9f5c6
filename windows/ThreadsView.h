// The Reader window's `Threads`, as assistive technology reads it: a list
// named "Threads" whose items are the thread titles, one per row. Qt tells a
// table to a screen reader cell by cell, its hidden row and column headers
// counted as cells, so this view gives its own account: a list of rows, the
// events of a list, and one event for each thread added.
#pragma once

#include <QTableWidget>

namespace forumwright {

class ThreadsView : public QTableWidget {
    Q_OBJECT

  public:
    // Its account for assistive technology (ThreadsAccessibleFactory) is
    // installed by whoever makes it, before it does.
    explicit ThreadsView(QWidget* parent);

    // Tells assistive technology that `row` was added: one event, whose
    // object is the new item, named by its title. Nothing when no
    // assistive technology listens.
    void TellAdded(int row);

  protected:
    // Up or Down while no thread is selected selects the row that has the
    // focus frame, the one the user sees; a table would move past it, so
    // that the only thread of a list could not be selected by arrow.
    void keyPressEvent(QKeyEvent* event) override;
    // Qt tells the focus of the list itself once the list has taken it; a
    // selected thread is then told as the focus within it, as a screen
    // reader expects of a list, so that returning to the list says which
    // thread is selected.
    void focusInEvent(QFocusEvent* event) override;
    // The events of a list, by row, where a table's would count cells.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;
};

}  // namespace forumwright
