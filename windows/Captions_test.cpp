// Every caption readable and every border drawn, at the scale this test runs
// at (QT_SCALE_FACTOR, set for each run by CTest).
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <cmath>

#include "windows/Fonts.h"
#include "windows/WindowTesting.h"

namespace forumwright {
namespace {

// The columns that `text` inks when drawn in `font` from x = 0, found by
// drawing it: independent of how the windows measure.
int InkedColumns(const QFont& font, const QString& text) {
    QImage image = testing::DrawnAlone(font, text);
    for (int x = image.width() - 1; x >= 0; --x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixel(x, y) != qRgb(255, 255, 255)) return x + 1;
        }
    }
    return 0;
}

}  // namespace

using testing::Find;
using testing::TestProgram;

class CaptionsTest : public QObject {
    Q_OBJECT

  private slots:
    void CaptionFitsItsControl_data();
    void CaptionFitsItsControl();
    void EveryEdgeIsAWholeDevicePixel();
    void NarrowerRoomTakesASmallerSize_data();
    void NarrowerRoomTakesASmallerSize();
};

void CaptionsTest::CaptionFitsItsControl_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("caption");
    QTest::newRow("Label1") << "Label1"
                            << "Forum name:";
    QTest::newRow("Reply") << "Reply"
                           << "Reply";
    QTest::newRow("NewThread") << "NewThread"
                               << "New thread";
}

// A label's caption inks no column past the label's right edge; a button
// asks for no more width than it has.
void CaptionsTest::CaptionFitsItsControl() {
    QFETCH(QString, control);
    QFETCH(QString, caption);
    TestProgram program;
    program.reader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&program.reader));
    QWidget* found = program.reader.findChild<QWidget*>(control);
    if (found == nullptr) found = program.writer.findChild<QWidget*>(control);
    QVERIFY(found != nullptr);
    auto* label = qobject_cast<QLabel*>(found);
    auto* button = qobject_cast<QPushButton*>(found);
    QCOMPARE(label != nullptr ? label->text() : button->text(), caption);
    int needs = label != nullptr ? InkedColumns(found->font(), caption) : found->sizeHint().width();
    QVERIFY2(needs <= found->width(),
             qPrintable(QStringLiteral("needs %1 px, has %2 px at scale %3, font %4")
                            .arg(needs)
                            .arg(found->width())
                            .arg(found->devicePixelRatioF())
                            .arg(found->font().toString())));
}

// An edge between two device pixels loses the border drawn along it.
void CaptionsTest::EveryEdgeIsAWholeDevicePixel() {
    TestProgram program;
    program.reader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&program.reader));
    for (QWidget* window :
         {static_cast<QWidget*>(&program.reader), static_cast<QWidget*>(&program.writer)}) {
        qreal scale = window->devicePixelRatioF();
        for (QWidget* control : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            QRect r = control->geometry();
            for (int edge : {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}) {
                double device = edge * scale;
                QVERIFY2(device == std::round(device),
                         qPrintable(QStringLiteral("%1: edge at %2 px is %3 device pixels")
                                        .arg(control->objectName())
                                        .arg(edge)
                                        .arg(device)));
            }
        }
    }
}

void CaptionsTest::NarrowerRoomTakesASmallerSize_data() {
    QTest::addColumn<int>("room");
    QTest::newRow("the label's 65 px") << 65;
    QTest::newRow("60 px") << 60;
    QTest::newRow("55 px") << 55;
}

// Whatever sans the machine has, the size goes down until the caption fits.
void CaptionsTest::NarrowerRoomTakesASmallerSize() {
    QFETCH(int, room);
    const QString caption = QStringLiteral("Forum name:");
    QFont font = DialogFont({{caption, room}});
    QVERIFY(font.pointSizeF() <= 8);
    QVERIFY2(InkedColumns(font, caption) <= room, qPrintable(font.toString()));
    if (font.pointSizeF() < 8) {
        QFont larger = font;
        larger.setPointSizeF(font.pointSizeF() + 0.5);
        QVERIFY2(InkedColumns(larger, caption) > room, qPrintable(larger.toString()));
    }
}

}  // namespace forumwright

QTEST_MAIN(forumwright::CaptionsTest)
#include "Captions_test.moc"
