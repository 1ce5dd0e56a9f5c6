/*
 * Presents a ThreadsView to assistive technology as a list of row items. The factory makes a
 * ListAccessible for the view. Its child() makes a RowAccessible for a row when first asked,
 * registers it with QAccessible and keeps the id; its destructor deletes those interfaces. Each
 * RowAccessible reads its row from the view through a QPointer at every call, so it follows the
 * row's current item and turns invalid once the row or the view is gone.
 */
#include "windows/ThreadsAccessible.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <vector>

#include "windows/ThreadsView.h"

namespace forumwright {
namespace {

// Gives the list's interface, the one the factory made for the view.
QAccessibleInterface* ViewInterface(ThreadsView* view) {
    return view == nullptr ? nullptr : QAccessible::queryAccessibleInterface(view);
}

// One row of the list. It holds no object of its own: Qt knows it by the id
// under which the list registers it.
class RowAccessible : public QAccessibleInterface {
  public:
    RowAccessible(ThreadsView& view, int row) : view_(&view), row_(row) {}

    int Row() const { return row_; }
    const ThreadsView* View() const { return view_; }

    bool isValid() const override { return Item() != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return view_ == nullptr ? nullptr : view_->window()->windowHandle();
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return ViewInterface(view_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QString text(QAccessible::Text t) const override {
        const QTableWidgetItem* item = Item();
        return item != nullptr && t == QAccessible::Name ? item->text() : QString();
    }

    QRect rect() const override {
        const QTableWidgetItem* item = Item();
        if (item == nullptr) return {};
        QRect local = view_->visualItemRect(item);
        // visualItemRect is in viewport coordinates, while assistive technology takes screen
        // coordinates.
        return {view_->viewport()->mapToGlobal(local.topLeft()), local.size()};
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        const QTableWidgetItem* item = Item();
        if (item == nullptr) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        state.selected = item->isSelected();
        // A row counts as focused only while the view itself holds the focus.
        state.focused = view_->hasFocus() && view_->currentRow() == row_;
        QRect shown = view_->visualItemRect(item);
        // True when the row is scrolled out of the viewport.
        state.offscreen = !view_->viewport()->rect().intersects(shown);
        state.invisible = !view_->isVisible();
        return state;
    }

  private:
    // The row's item; none once the view is gone, or before the row has one.
    const QTableWidgetItem* Item() const {
        // The rowCount check keeps item() to rows that exist: row 5 of a 3-row view gives null, so
        // isValid is false and state() says invalid.
        return view_ == nullptr || row_ >= view_->rowCount() ? nullptr : view_->item(row_, 0);
    }

    QPointer<ThreadsView> view_;
    int row_;
};

// The list: its children are the rows alone, not the table's headers,
// scroll bars or viewport.
class ListAccessible : public QAccessibleWidget {
  public:
    explicit ListAccessible(ThreadsView& view)
        : QAccessibleWidget(&view, QAccessible::List), view_(view) {}

    ~ListAccessible() override {
        for (QAccessible::Id id : rows_) QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return view_.rowCount(); }

    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= view_.rowCount()) return nullptr;
        // Ids are kept by index. Asking first for row 4 grows the vector to 5 entries, and rows 0
        // to 3 keep 0 until they are asked for.
        if (static_cast<size_t>(index) >= rows_.size()) rows_.resize(index + 1, 0);
        QAccessible::Id& id = rows_[index];
        // Registration hands the interface to QAccessible and gives back its id, and the lookup
        // returns the interface by that id.
        if (id == 0) id = QAccessible::registerAccessibleInterface(new RowAccessible(view_, index));
        return QAccessible::accessibleInterface(id);
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* row = dynamic_cast<const RowAccessible*>(child);
        // Only a row of this same view has an index here; any other interface gives -1.
        return row != nullptr && row->View() == &view_ ? row->Row() : -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        // Turns the screen point into a viewport point. rowAt gives -1 below the last row, and
        // child(-1) then gives nothing.
        return child(view_.rowAt(view_.viewport()->mapFromGlobal(QPoint(x, y)).y()));
    }

    QAccessibleInterface* focusChild() const override {
        // With no current row, currentRow is -1, and child answers that with nothing.
        return view_.hasFocus() ? child(view_.currentRow()) : nullptr;
    }

  private:
    ThreadsView& view_;
    // The id of each row's interface once it was asked for; 0 before.
    mutable std::vector<QAccessible::Id> rows_;
};

}  // namespace

QAccessibleInterface* ThreadsAccessibleFactory(const QString& className, QObject* object) {
    auto* view = qobject_cast<ThreadsView*>(object);
    // The class name is compared as well as cast, so a class derived from ThreadsView is not given
    // this list.
    if (view == nullptr || className != QLatin1String(ThreadsView::staticMetaObject.className())) {
        return nullptr;
    }
    return new ListAccessible(*view);
}

}  // namespace forumwright
