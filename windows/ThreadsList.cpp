#include "windows/ThreadsList.h"

#include <QListWidget>
#include <algorithm>

#include "windows/Screen.h"

namespace forumwright {
namespace {

constexpr int kTitleBytes = Qt::UserRole;

// More characters than any screen shows on one row; past them the row's text
// would cost measuring and eliding for nothing.
constexpr qsizetype kRowCharacters = 4096;

// The text of a title's row: its first line, cut to what a row can show.
QString RowText(const QString& title) {
    auto lineEnd =
        std::find_if(title.begin(), title.end(), [](QChar c) { return c == u'\r' || c == u'\n'; });
    return title.first(std::min<qsizetype>(lineEnd - title.begin(), kRowCharacters));
}

std::string TitleOf(const QListWidgetItem& item) {
    return item.data(kTitleBytes).toByteArray().toStdString();
}

}  // namespace

ThreadsList::ThreadsList(QListWidget& threads) : threads_(threads) {
    threads_.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    threads_.setTextElideMode(Qt::ElideRight);
}

int ThreadsList::Count() const { return threads_.count(); }

std::string ThreadsList::Title(int position) const { return TitleOf(*threads_.item(position)); }

void ThreadsList::Append(const std::string& title) {
    QString text = FromLocal8Bit(title);
    auto* item = new QListWidgetItem(RowText(text));
    item->setToolTip(text);
    item->setData(kTitleBytes, QByteArray::fromStdString(title));
    threads_.addItem(item);
}

bool ThreadsList::IsSelected(int position) const { return threads_.item(position)->isSelected(); }

std::string ThreadsList::SelectedTitle() const {
    QList<QListWidgetItem*> selected = threads_.selectedItems();
    return selected.isEmpty() ? std::string() : TitleOf(*selected.first());
}

}  // namespace forumwright
