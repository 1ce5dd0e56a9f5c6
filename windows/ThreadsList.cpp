#include "windows/ThreadsList.h"

#include <QHeaderView>
#include <QTableWidget>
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

std::string TitleOf(const QTableWidgetItem& item) {
    return item.data(kTitleBytes).toByteArray().toStdString();
}

}  // namespace

int ShowAsListBox(QTableWidget& threads) {
    threads.setColumnCount(1);
    threads.horizontalHeader()->hide();
    threads.horizontalHeader()->setStretchLastSection(true);
    threads.setShowGrid(false);
    threads.setWordWrap(false);
    threads.setTextElideMode(Qt::ElideRight);
    threads.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    threads.setSelectionBehavior(QAbstractItemView::SelectRows);
    threads.setSelectionMode(QAbstractItemView::SingleSelection);
    threads.setEditTriggers(QAbstractItemView::NoEditTriggers);
    threads.setTabKeyNavigation(false);
    // The height of a row, measured on one added for the purpose.
    threads.setRowCount(1);
    threads.setItem(0, 0, new QTableWidgetItem(QStringLiteral("Xg")));
    // QTableView has made sizeHintForRow protected; the view's own is meant.
    int rowPixels = static_cast<QAbstractItemView&>(threads).sizeHintForRow(0);
    threads.setRowCount(0);
    QHeaderView& rows = *threads.verticalHeader();
    rows.hide();
    rows.setSectionResizeMode(QHeaderView::Fixed);
    rows.setMinimumSectionSize(rowPixels);
    rows.setDefaultSectionSize(rowPixels);
    return rowPixels;
}

ThreadsList::ThreadsList(QTableWidget& threads) : threads_(threads) {}

int ThreadsList::Count() const { return threads_.rowCount(); }

std::string ThreadsList::Title(int position) const { return TitleOf(*threads_.item(position, 0)); }

void ThreadsList::Append(const std::string& title) {
    QString text = FromLocal8Bit(title);
    auto* item = new QTableWidgetItem(RowText(text));
    item->setToolTip(text);
    item->setData(kTitleBytes, QByteArray::fromStdString(title));
    int row = threads_.rowCount();
    threads_.insertRow(row);
    threads_.setItem(row, 0, item);
}

bool ThreadsList::IsSelected(int position) const {
    return threads_.item(position, 0)->isSelected();
}

std::string ThreadsList::SelectedTitle() const {
    QList<QTableWidgetItem*> selected = threads_.selectedItems();
    return selected.isEmpty() ? std::string() : TitleOf(*selected.first());
}

}  // namespace forumwright
