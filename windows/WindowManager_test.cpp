// Both windows under a real window manager (run by window_manager_test.sh on
// Xvfb with openbox): the window manager frames a window only after it is
// mapped, and the first picture must already follow the outer-size rules.
#include <QtTest>
#include <map>

#include "windows/WindowTesting.h"

namespace forumwright {

using testing::TestProgram;

class WindowManagerTest : public QObject {
    Q_OBJECT

  private slots:
    void FirstLayoutIsTheLayoutOfItsSize();
};

namespace {

std::map<QString, QRect> ControlGeometries(QWidget& window) {
    std::map<QString, QRect> geometries;
    for (QWidget* control : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        geometries[control->objectName()] = control->geometry();
    }
    return geometries;
}

// Resizes the window by one pixel each way and back, as a user dragging its
// frame would, and waits for the window manager to carry out each step.
bool ResizeByOnePixelAndBack(QWidget& window) {
    QSize start = window.size();
    window.resize(start + QSize(1, 1));
    if (!QTest::qWaitFor([&] { return window.size() == start + QSize(1, 1); }, 5000)) return false;
    window.resize(start);
    return QTest::qWaitFor([&] { return window.size() == start; }, 5000);
}

}  // namespace

void WindowManagerTest::FirstLayoutIsTheLayoutOfItsSize() {
    // The Reader, placed by the window manager, may come to cover the
    // Writer: each is waited for while nothing covers it.
    TestProgram program;
    QVERIFY(QTest::qWaitForWindowExposed(&program.writer, 20000));
    program.reader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&program.reader, 20000));
    for (QWidget* window :
         {static_cast<QWidget*>(&program.writer), static_cast<QWidget*>(&program.reader)}) {
        QTRY_VERIFY2_WITH_TIMEOUT(window->frameGeometry().size() != window->size(),
                                  "the window manager drew no frame", 20000);
        // What the window system sent until now, the framing's expose
        // included, is handled before the controls are looked at.
        QGuiApplication::sync();
        std::map<QString, QRect> atStart = ControlGeometries(*window);
        QVERIFY(ResizeByOnePixelAndBack(*window));
        // The window has its size back before its resize event has laid the
        // controls out again: wait for that layout; when it never comes,
        // the comparison below says what differs.
        static_cast<void>(
            QTest::qWaitFor([&] { return ControlGeometries(*window) == atStart; }, 5000));
        std::map<QString, QRect> afterResize = ControlGeometries(*window);
        for (const auto& [name, geometry] : atStart) {
            QVERIFY2(geometry == afterResize[name],
                     qPrintable(QStringLiteral("%1 %2: %3,%4 %5x%6 at start, %7,%8 %9x%10 after")
                                    .arg(window->objectName(), name)
                                    .arg(geometry.x())
                                    .arg(geometry.y())
                                    .arg(geometry.width())
                                    .arg(geometry.height())
                                    .arg(afterResize[name].x())
                                    .arg(afterResize[name].y())
                                    .arg(afterResize[name].width())
                                    .arg(afterResize[name].height())));
        }
    }
}

}  // namespace forumwright

QTEST_MAIN(forumwright::WindowManagerTest)
#include "WindowManager_test.moc"
