// Both windows on a real screen, scaled or not (run by scaled_screen_test.sh
// on Xvfb screens of 1280x1024 and 1600x1200 with openbox, at
// QT_SCALE_FACTOR 1 and 2), with the system's font and with a 16 pt one:
// each window lies whole in the screen's area for windows, in its size in
// twips; the Writer keeps its place wherever that place fits there; and
// every caption shows whole, as read off a shot of the screen against the
// width the caption's text inks when drawn apart.
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QtTest>
#include <initializer_list>

#include "windows/WindowTesting.h"

namespace forumwright {
namespace {

using testing::Find;
using testing::TestProgram;

// The first and last column of `image` with a pixel dark enough to be text,
// within `area`; {-1, -1} when none.
std::pair<int, int> InkedSpan(const QImage& image, QRect area) {
    std::pair<int, int> span{-1, -1};
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            QColor pixel = image.pixelColor(x, y);
            if (std::max({pixel.red(), pixel.green(), pixel.blue()}) < 90) {
                if (span.first < 0) span.first = x;
                span.second = x;
                break;
            }
        }
    }
    return span;
}

// The device pixels that `text` inks in `font`, drawn alone at `scale`.
int InkedWidth(const QFont& font, const QString& text, qreal scale) {
    QImage image = testing::DrawnAlone(font, text, scale);
    auto [first, last] = InkedSpan(image, image.rect());
    return last - first + 1;
}

// The device pixels that the caption of `control` inks on the screen.
int ScreenInkedWidth(QScreen& screen, QWidget& control) {
    qreal scale = control.devicePixelRatioF();
    QRect onScreen(control.mapToGlobal(QPoint(0, 0)) - screen.geometry().topLeft(), control.size());
    QRect device(onScreen.topLeft() * scale, onScreen.size() * scale);
    auto [first, last] = InkedSpan(screen.grabWindow(0).toImage(), device);
    return first < 0 ? 0 : last - first + 1;
}

QString CaptionText(QWidget& control) {
    if (auto* label = qobject_cast<QLabel*>(&control)) return label->text();
    return static_cast<QPushButton&>(control).text();
}

// Whether the Writer, framed as it is, lies whole in the screen's area for
// windows at its own place.
bool WriterPlaceFits(QWidget& writer) {
    QRect place = Pixels(writer, {kWriterClientLeft, kWriterClientTop, 0, 0});
    QRect frame = writer.frameGeometry();
    QRect client = writer.geometry();
    frame.translate(place.topLeft() - client.topLeft());
    return writer.screen()->availableGeometry().contains(frame);
}

bool Framed(QWidget& window) {
    return QTest::qWaitForWindowExposed(&window, 20000) &&
           QTest::qWaitFor([&] { return window.frameGeometry().size() != window.size(); }, 20000);
}

}  // namespace

class ScaledScreenTest : public QObject {
    Q_OBJECT

  private slots:
    void cleanup();
    void WindowsStayWholeOnTheScreen_data();
    void WindowsStayWholeOnTheScreen();

  private:
    const QFont systemFont_ = QApplication::font();
};

void ScaledScreenTest::cleanup() { QApplication::setFont(systemFont_); }

void ScaledScreenTest::WindowsStayWholeOnTheScreen_data() {
    QTest::addColumn<int>("systemPoints");
    QTest::newRow("system font") << 0;
    QTest::newRow("16 pt system font") << 16;
}

void ScaledScreenTest::WindowsStayWholeOnTheScreen() {
    QFETCH(int, systemPoints);
    if (systemPoints > 0) {
        QFont large = systemFont_;
        large.setPointSize(systemPoints);
        QApplication::setFont(large);
    }
    TestProgram program;
    program.writer.SetReplyEnabled(true);
    program.reader.show();
    QVERIFY(Framed(program.writer));
    QVERIFY(Framed(program.reader));
    QScreen& screen = *program.reader.screen();
    qreal scale = program.reader.devicePixelRatioF();
    QCOMPARE(scale, qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble());

    // The windows' own sizes, in twips, whatever the font.
    QCOMPARE(program.writer.size(),
             Pixels(program.writer, {0, 0, kWriterClientWidth, kWriterClientHeight}).size());
    QCOMPARE(Find<QLabel>(program.reader, "Label1").geometry(), Pixels(program.reader, kLabel1));
    QCOMPARE(Find<QPushButton>(program.writer, "Reply").size(),
             Pixels(program.writer, kReply).size());
    QCOMPARE(Find<QPushButton>(program.writer, "NewThread").size(),
             Pixels(program.writer, kNewThread).size());

    for (QWidget* window :
         {static_cast<QWidget*>(&program.reader), static_cast<QWidget*>(&program.writer)}) {
        QVERIFY2(screen.availableGeometry().contains(window->frameGeometry()),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 leaves the screen")
                                .arg(window->objectName())
                                .arg(window->frameGeometry().x())
                                .arg(window->frameGeometry().y())
                                .arg(window->frameGeometry().width())
                                .arg(window->frameGeometry().height())));
    }

    QVERIFY2(!WriterPlaceFits(program.writer) ||
                 program.writer.geometry().topLeft() ==
                     Pixels(program.writer, {kWriterClientLeft, kWriterClientTop, 0, 0}).topLeft(),
             "the Writer left a place that fits the screen");

    for (QWidget* control : std::initializer_list<QWidget*>{
             &Find<QLabel>(program.reader, "Label1"), &Find<QPushButton>(program.writer, "Reply"),
             &Find<QPushButton>(program.writer, "NewThread")}) {
        control->window()->raise();
        int needs = InkedWidth(control->font(), CaptionText(*control), scale);
        int inked = 0;
        // The screen shows the window once the window manager has raised it.
        QTRY_VERIFY2_WITH_TIMEOUT(
            std::abs((inked = ScreenInkedWidth(screen, *control)) - needs) <= 2,
            qPrintable(QStringLiteral("%1: %2 device pixels inked of %3")
                           .arg(control->objectName())
                           .arg(inked)
                           .arg(needs)),
            10000);
    }
}

}  // namespace forumwright

QTEST_MAIN(forumwright::ScaledScreenTest)
#include "ScaledScreen_test.moc"
