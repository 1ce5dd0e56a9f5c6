#include "windows/Notice.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace forumwright {
namespace {

// Qt gives a plain widget the role of a client area, which screen readers
// present only when it takes the focus.
QAccessibleInterface* NoticeAccessibleFactory(const QString& className, QObject* object) {
    auto* notice = qobject_cast<Notice*>(object);
    if (notice == nullptr || className != QLatin1String(Notice::staticMetaObject.className())) {
        return nullptr;
    }
    return new QAccessibleWidget(notice, QAccessible::Notification);
}

}  // namespace

Notice::Notice(QWidget& window) : QWidget(&window) {
    QAccessible::installFactory(NoticeAccessibleFactory);
    setObjectName(QStringLiteral("Notice"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
    // Hidden for good: shown with its window, it would be told, unnamed.
    hide();
}

void Notice::Tell(const QString& text) {
    setAccessibleName(text);
    if (!QAccessible::isActive()) return;
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

}  // namespace forumwright
