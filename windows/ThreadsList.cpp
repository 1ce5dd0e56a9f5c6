#include "windows/ThreadsList.h"

#include <QListWidget>

#include "windows/Screen.h"

namespace forumwright {
namespace {

constexpr int kTitleBytes = Qt::UserRole;

std::string TitleOf(const QListWidgetItem& item) {
    return item.data(kTitleBytes).toByteArray().toStdString();
}

}  // namespace

int ThreadsList::Count() const { return threads_.count(); }

std::string ThreadsList::Title(int position) const { return TitleOf(*threads_.item(position)); }

void ThreadsList::Append(const std::string& title) {
    auto* item = new QListWidgetItem(FromLocal8Bit(title));
    item->setData(kTitleBytes, QByteArray::fromStdString(title));
    threads_.addItem(item);
}

bool ThreadsList::IsSelected(int position) const { return threads_.item(position)->isSelected(); }

std::string ThreadsList::SelectedTitle() const {
    QList<QListWidgetItem*> selected = threads_.selectedItems();
    return selected.isEmpty() ? std::string() : TitleOf(*selected.first());
}

}  // namespace forumwright
