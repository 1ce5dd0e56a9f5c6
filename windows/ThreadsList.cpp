#include "windows/ThreadsList.h"

#include <QListWidget>

#include "windows/Screen.h"

namespace forumwright {

int ThreadsList::Count() const { return threads_.count(); }

std::string ThreadsList::Title(int position) const {
    return ToLocal8Bit(threads_.item(position)->text());
}

void ThreadsList::Append(const std::string& title) { threads_.addItem(FromLocal8Bit(title)); }

bool ThreadsList::IsSelected(int position) const { return threads_.item(position)->isSelected(); }

std::string ThreadsList::SelectedTitle() const {
    QList<QListWidgetItem*> selected = threads_.selectedItems();
    return selected.isEmpty() ? std::string() : ToLocal8Bit(selected.first()->text());
}

}  // namespace forumwright
