// What assistive technology reads of a ThreadsView: a list ("list" over
// AT-SPI) whose children are its rows, each a "list item" named by the text
// its row shows, selectable, and focused while it is the current row of the
// focused view. The rows' interfaces are made when first asked for and live
// as long as the view's.
#pragma once

#include <QAccessibleInterface>
#include <QString>

class QObject;

namespace forumwright {

// Qt's accessibility factory for ThreadsView; gives nothing for any other
// class.
QAccessibleInterface* ThreadsAccessibleFactory(const QString& className, QObject* object);

}  // namespace forumwright
