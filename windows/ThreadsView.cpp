#include "windows/ThreadsView.h"

#include <QAccessible>
#include <QKeyEvent>

namespace forumwright {
namespace {

// An event of `view` about its row `row`.
void Tell(ThreadsView& view, QAccessible::Event type, int row) {
    if (!QAccessible::isActive()) return;
    QAccessibleEvent event(&view, type);
    event.setChild(row);
    QAccessible::updateAccessibility(&event);
}

}  // namespace

ThreadsView::ThreadsView(QWidget* parent) : QTableWidget(parent) {}

void ThreadsView::TellAdded(int row) { Tell(*this, QAccessible::ObjectCreated, row); }

void ThreadsView::keyPressEvent(QKeyEvent* event) {
    bool arrow = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down;
    bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (arrow && plain && selectedItems().isEmpty() && currentRow() >= 0) {
        selectRow(currentRow());
        return;
    }
    QTableWidget::keyPressEvent(event);
}

void ThreadsView::focusInEvent(QFocusEvent* event) {
    QTableWidget::focusInEvent(event);
    QMetaObject::invokeMethod(
        this,
        [this] {
            const QTableWidgetItem* current = currentItem();
            if (hasFocus() && current != nullptr && current->isSelected()) {
                Tell(*this, QAccessible::Focus, current->row());
            }
        },
        Qt::QueuedConnection);
}

// QTableView's own would tell the cell, counting the headers; the base of
// all views repaints and scrolls.
void ThreadsView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    if (current.isValid() && hasFocus()) Tell(*this, QAccessible::Focus, current.row());
    QAbstractItemView::currentChanged(current, previous);
}

// A row selected where the current row already stood (the first Down in a
// list where nothing was selected, or Home on the first row) moves no focus,
// yet a screen reader speaks an item only as the focus reaches it: so the
// focus is told again, as it is when the current row moves.
void ThreadsView::selectionChanged(const QItemSelection& selected,
                                   const QItemSelection& deselected) {
    for (const QModelIndex& index : deselected.indexes()) {
        Tell(*this, QAccessible::SelectionRemove, index.row());
    }
    for (const QModelIndex& index : selected.indexes()) {
        Tell(*this, QAccessible::SelectionAdd, index.row());
        if (hasFocus() && index.row() == currentRow()) Tell(*this, QAccessible::Focus, index.row());
    }
    QAbstractItemView::selectionChanged(selected, deselected);
}

}  // namespace forumwright
