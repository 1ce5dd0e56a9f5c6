/*
 * Drives the Reader window through a TestProgram, which holds a Reader, its Writer and their
 * folders. Each test finds controls by their object names and writes thread or inbox files under
 * the program folder. It then clicks, types or resizes, and checks what the window shows, selects,
 * lays out or deletes. Thread files are named by row, so row 1's view reads 1.Thread, and sizes
 * are compared in twips through Pixels and TwipsOf.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include "storage/File.h"
#include "tests/Must.h"
#include "windows/Screen.h"
#include "windows/WindowTesting.h"

namespace forumwright {
namespace {

using testing::Find;
using testing::ListTitles;
using testing::ReadBytes;
using testing::ResizeOuter;
using testing::TestProgram;
using testing::WriteBytes;

// Two listed threads with their files, the second with an answer.
void ListTwoThreads(TestProgram& program) {
    // The view of a row reads that row's file, showing each CR LF as a line feed, with a leading
    // line break before the first entry, as ThreadViewByMouseAndByKeyboard expects.
    WriteBytes(program.folders.program / "0.Thread", "--- Entry 1\r\nQuery: \r\nLunch\r\n\r\n");
    WriteBytes(
        program.folders.program / "1.Thread",
        "--- Entry 2\r\nQuery: \r\nTea or coffee?\r\n\r\n--- Entry 3\r\nAnswer: \r\nTea\r\n");
    ListTitles(program.reader, {"Lunch", "Tea or coffee?"});
}

// Clicks go to the viewport, so the point is in viewport coordinates: the middle of the row's
// first cell.
QPoint Centre(QTableWidget& threads, int row) {
    return threads.visualItemRect(threads.item(row, 0)).center();
}

}  // namespace

class ReaderTest : public QObject {
    Q_OBJECT

  private slots:
    void StartsWithAgorantAndNothingSelected();
    void WriterIsShownFirstAtItsFixedPlace();
    void EnterRefreshesTheCaption_data();
    void EnterRefreshesTheCaption();
    void NameTypedWithoutEnterLeavesTheCaption();
    void ThreadViewByMouseAndByKeyboard();
    void ThreadViewWithoutSelectionEmptiesOut();
    void OneViewBuildPerClick();
    void KeysActAsInAListBox();
    void TicksTurnInboxEntriesIntoThreads();
    void EachTitleShowsAsOneRow_data();
    void EachTitleShowsAsOneRow();
    void LayoutFollowsTheOuterSize();
    void TooSmallKeepsWhatWouldBeNegative();
    void CloseSequenceRunsOnce();
};

void ReaderTest::StartsWithAgorantAndNothingSelected() {
    TestProgram program;
    Reader& reader = program.reader;
    QCOMPARE(reader.objectName(), QStringLiteral("Reader"));
    QCOMPARE(reader.windowTitle(), QStringLiteral("Forumwright v110 for forum: Agorant"));
    QCOMPARE(Find<QLabel>(reader, "Label1").text(), QStringLiteral("Forum name:"));
    QCOMPARE(Find<QLineEdit>(reader, "ForumName").text(), QStringLiteral("Agorant"));
    auto& threads = Find<QTableWidget>(reader, "Threads");
    auto& out = Find<QPlainTextEdit>(reader, "Out");
    QCOMPARE(threads.rowCount(), 0);
    QCOMPARE(threads.selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(!threads.isSortingEnabled());
    QVERIFY(out.toPlainText().isEmpty());
    QVERIFY(out.isReadOnly());
    QCOMPARE(out.font().pointSizeF(), 9.75);
    QVERIFY(out.font().bold());
    QCOMPARE(out.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(out.lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QVERIFY(!Find<QPushButton>(program.writer, "Reply").isEnabled());
    QCOMPARE(reader.focusWidget(), &threads);
    QCOMPARE(Find<QLabel>(reader, "Label1").focusPolicy(), Qt::NoFocus);
    auto& update = Find<QTimer>(reader, "Update");
    QVERIFY(update.isActive());
    QCOMPARE(update.interval(), 1000);
    QCOMPARE(TwipsOf(threads), (Rect{0, 360, 7335, 1230}));
    QVERIFY(!reader.windowIcon().isNull());
    // The cache keys differ when the two windows' icons are different images.
    QVERIFY(reader.windowIcon().cacheKey() != program.writer.windowIcon().cacheKey());

    reader.show();
    QVERIFY(QTest::qWaitForWindowActive(&reader));
    QCOMPARE(QApplication::focusWidget(), &threads);
    QTest::keyClick(&threads, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), &out);
    QTest::keyClick(&out, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), &Find<QLineEdit>(reader, "ForumName"));
}

void ReaderTest::WriterIsShownFirstAtItsFixedPlace() {
    TestProgram program;
    QVERIFY(program.writer.isVisible());
    QVERIFY(!program.reader.isVisible());
    QRect expected = Pixels(program.writer, {3690, 6345, 7365, 1725});
    QCOMPARE(program.writer.geometry(), expected);
    QCOMPARE(program.reader.size(), Pixels(program.reader, {0, 0, 7395, 3540}).size());
}

void ReaderTest::EnterRefreshesTheCaption_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("caption");
    // Both Return and keypad Enter end the edit; the caption keeps the name verbatim, spaces
    // included, and an empty name leaves the caption ending after the colon.
    QTest::newRow("edited, Return") << QStringLiteral("Café Corner") << int(Qt::Key_Return)
                                    << QStringLiteral("Forumwright v110 for forum: Café Corner");
    QTest::newRow("edited, keypad Enter") << QStringLiteral(" spaced ") << int(Qt::Key_Enter)
                                          << QStringLiteral("Forumwright v110 for forum:  spaced ");
    QTest::newRow("empty") << QString() << int(Qt::Key_Return)
                           << QStringLiteral("Forumwright v110 for forum: ");
}

void ReaderTest::EnterRefreshesTheCaption() {
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(QString, caption);
    TestProgram program;
    ListTwoThreads(program);
    auto& forumName = Find<QLineEdit>(program.reader, "ForumName");
    forumName.setText(typed);
    QTest::keyClick(&forumName, Qt::Key(key));
    QCOMPARE(program.reader.windowTitle(), caption);
    // Enter changes neither the field nor the list, since UpdateConsoleInfo does nothing.
    QCOMPARE(forumName.text(), typed);
    QCOMPARE(Find<QTableWidget>(program.reader, "Threads").rowCount(), 2);
}

void ReaderTest::NameTypedWithoutEnterLeavesTheCaption() {
    TestProgram program;
    auto& forumName = Find<QLineEdit>(program.reader, "ForumName");
    // keyClicks types without Enter, so the caption keeps the old name while ForumNameText already
    // reads the field's current text.
    QTest::keyClicks(&forumName, "x");
    QCOMPARE(program.reader.windowTitle(), QStringLiteral("Forumwright v110 for forum: Agorant"));
    QCOMPARE(program.reader.ForumNameText(), std::string("Agorantx"));
}

void ReaderTest::ThreadViewByMouseAndByKeyboard() {
    TestProgram program;
    ListTwoThreads(program);
    program.reader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&program.reader));
    auto& threads = Find<QTableWidget>(program.reader, "Threads");
    auto& out = Find<QPlainTextEdit>(program.reader, "Out");
    auto& reply = Find<QPushButton>(program.writer, "Reply");

    // A click on row 1 selects it, which builds the view and enables Reply in the Writer.
    QTest::mouseClick(threads.viewport(), Qt::LeftButton, {}, Centre(threads, 1));
    QCOMPARE(
        out.toPlainText(),
        QStringLiteral("\n--- Entry 2\nQuery: \nTea or coffee?\n\n--- Entry 3\nAnswer: \nTea\n"));
    QVERIFY(reply.isEnabled());
    QCOMPARE(program.reader.SelectedTitle(), std::string("Tea or coffee?"));

    // Up moves the selection to row 0, and this keyboard change builds the view just as the mouse
    // did.
    QTest::keyClick(&threads, Qt::Key_Up);
    QCOMPARE(out.toPlainText(), QStringLiteral("\n--- Entry 1\nQuery: \nLunch\n\n"));
    QVERIFY(reply.isEnabled());

    // An answer that arrives for the thread on view shows at the next click.
    testing::Must(AppendEntry(program.folders.program / "0.Thread", "Answer: \r\nAt one"));
    // Row 0 is already selected, so no selection change fires: the press counted by the event
    // filter makes presses_ differ from viewPress_, which was saved at the Up key, and the click
    // rebuilds the view with the new answer.
    QTest::mouseClick(threads.viewport(), Qt::LeftButton, {}, Centre(threads, 0));
    QVERIFY(out.toPlainText().endsWith(QStringLiteral("Answer: \nAt one\n")));
}

// A click that selects another thread builds the view as often as a click on
// the thread already on view: once.
void ReaderTest::OneViewBuildPerClick() {
    TestProgram program;
    ListTwoThreads(program);
    program.reader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&program.reader));
    auto& threads = Find<QTableWidget>(program.reader, "Threads");
    auto& out = Find<QPlainTextEdit>(program.reader, "Out");
    QTest::mouseClick(threads.viewport(), Qt::LeftButton, {}, Centre(threads, 0));
    QSignalSpy changes(&out, &QPlainTextEdit::textChanged);

    // This press changes the selection, which builds the view and saves the press count, so its
    // own click finds the counts equal and builds nothing more.
    QTest::mouseClick(threads.viewport(), Qt::LeftButton, {}, Centre(threads, 1));
    qsizetype selecting = changes.count();
    changes.clear();
    // No selection change now: the new press leaves viewPress_ behind, so the click builds the
    // view once.
    QTest::mouseClick(threads.viewport(), Qt::LeftButton, {}, Centre(threads, 1));
    QVERIFY(changes.count() > 0);
    // Equal counts mean one build each, since every build clears Out and then sets its text in the
    // same way.
    QCOMPARE(selecting, changes.count());
    QCOMPARE(program.reader.SelectedTitle(), std::string("Tea or coffee?"));
}

void ReaderTest::ThreadViewWithoutSelectionEmptiesOut() {
    TestProgram program;
    ListTwoThreads(program);
    auto& threads = Find<QTableWidget>(program.reader, "Threads");
    // Making a cell current selects its row, which builds the view and enables Reply.
    threads.setCurrentCell(0, 0);
    QVERIFY(Find<QPushButton>(program.writer, "Reply").isEnabled());
    // Clearing the selection still fires itemSelectionChanged; the view then finds nothing
    // selected, empties Out and disables Reply.
    threads.clearSelection();
    QVERIFY(Find<QPlainTextEdit>(program.reader, "Out").toPlainText().isEmpty());
    QVERIFY(!Find<QPushButton>(program.writer, "Reply").isEnabled());
    QCOMPARE(program.reader.SelectedTitle(), std::string());
}

// Home and End go to the first and the last thread, neither a key nor a
// double click opens a row for editing, and Tab leaves the list.
void ReaderTest::KeysActAsInAListBox() {
    TestProgram program;
    ListTitles(program.reader, {"Lunch", "Tea", "Supper"});
    program.reader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&program.reader));
    auto& threads = Find<QTableWidget>(program.reader, "Threads");
    threads.setCurrentCell(1, 0);
    // The event filter takes End and Home to the last and the first row, where a table would move
    // along the row.
    QTest::keyClick(&threads, Qt::Key_End);
    QCOMPARE(program.reader.SelectedTitle(), std::string("Supper"));
    QTest::keyClick(&threads, Qt::Key_Home);
    QCOMPARE(program.reader.SelectedTitle(), std::string("Lunch"));
    // F2 and a double click must open no editor, which would show as a QLineEdit child of the
    // list; the selection stays on its row.
    QTest::keyClick(&threads, Qt::Key_F2);
    QTest::mouseDClick(threads.viewport(), Qt::LeftButton, {}, Centre(threads, 0));
    QVERIFY(threads.findChildren<QLineEdit*>().isEmpty());
    QCOMPARE(program.reader.SelectedTitle(), std::string("Lunch"));
    // Tab leaves the list for Out without moving the selection.
    QTest::keyClick(&threads, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), &Find<QPlainTextEdit>(program.reader, "Out"));
    QCOMPARE(program.reader.SelectedTitle(), std::string("Lunch"));
}

void ReaderTest::TicksTurnInboxEntriesIntoThreads() {
    TestProgram program;
    // The second title is not valid UTF-8: it shows with a replacement
    // character, and its answer still finds it by its bytes.
    WriteBytes(program.folders.program / "Agorant",
               "--- Entry 1\r\nMSG; Lunch\r\n--- Entry 2\r\nMSG; Caf\xE9\r\n"
               "--- Entry 3\r\nREPLYTO; Caf\xE9,Yes\r\n");
    // The inbox file is named by the forum and lies in the program folder. The Update timer polls
    // it once a second and takes one entry per tick, so the two MSG entries and the reply need
    // several ticks, hence the ten-second waits.
    auto& threads = Find<QTableWidget>(program.reader, "Threads");
    QTRY_COMPARE_WITH_TIMEOUT(threads.rowCount(), 2, 10000);
    QCOMPARE(threads.item(0, 0)->text(), QStringLiteral("Lunch"));
    QCOMPARE(threads.item(1, 0)->text(), QStringLiteral("Caf\uFFFD"));
    // The REPLYTO entry found the thread by its raw title and appended the answer to that row's
    // file, 1.Thread.
    QTRY_VERIFY_WITH_TIMEOUT(
        ReadBytes(program.folders.program / "1.Thread").find("Answer:\r\nYes") != std::string::npos,
        10000);
    QVERIFY(threads.selectedItems().isEmpty());
    threads.setCurrentCell(1, 0);
    QCOMPARE(program.reader.SelectedTitle(), std::string("Caf\xE9"));
}

void ReaderTest::EachTitleShowsAsOneRow_data() {
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("toolTip");
    // A title wider than the list stays whole in the row. A title of several lines shows only its
    // first line, whether the lines end in CR LF or a lone LF. A megabyte on one line is cut to
    // 4096 characters. In every row the tool tip keeps the whole title.
    QByteArray wide(400, 'w');
    QTest::newRow("wider than the list") << wide << QString::fromLatin1(wide) << QString(wide);
    QTest::newRow("several lines") << QByteArray("Lunch\r\nat one\r\n") << "Lunch"
                                   << "Lunch\r\nat one\r\n";
    QTest::newRow("line feed alone") << QByteArray("Tea\nor coffee") << "Tea"
                                     << "Tea\nor coffee";
    QTest::newRow("empty first line") << QByteArray("\r\nBelow") << ""
                                      << "\r\nBelow";
    QByteArray megabyte = QByteArray("Big\r\n").repeated(200 * 1000);
    QTest::newRow("a megabyte of lines") << megabyte << "Big" << QString::fromLatin1(megabyte);
    QByteArray longLine(1000 * 1000, 'L');
    QTest::newRow("a megabyte on one line")
        << longLine << QString(4096, u'L') << QString::fromLatin1(longLine);
}

// One row per thread, all of one height and none wider than the list can
// show; the item still gives the title's exact bytes to the match and the
// reply.
void ReaderTest::EachTitleShowsAsOneRow() {
    QFETCH(QByteArray, title);
    QFETCH(QString, row);
    QFETCH(QString, toolTip);
    TestProgram program;
    program.reader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&program.reader));
    // The title sits between two ordinary ones so that its row height and spacing can be compared
    // with theirs.
    ListTitles(program.reader, {"Lunch", title.toStdString(), "Tea"});
    auto& threads = Find<QTableWidget>(program.reader, "Threads");
    QCOMPARE(threads.item(1, 0)->text(), row);
    QCOMPARE(threads.item(1, 0)->toolTip(), toolTip);
    QCOMPARE(threads.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(threads.visualItemRect(threads.item(1, 0)).height(),
             threads.visualItemRect(threads.item(0, 0)).height());
    QCOMPARE(threads.visualItemRect(threads.item(2, 0)).top(),
             threads.visualItemRect(threads.item(1, 0)).bottom() + 1);
    threads.setCurrentCell(1, 0);
    QCOMPARE(program.reader.SelectedTitle(), title.toStdString());
    QCOMPARE(ThreadsList(threads).Title(1), title.toStdString());
}

void ReaderTest::LayoutFollowsTheOuterSize() {
    TestProgram program;
    Reader& reader = program.reader;
    reader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&reader));
    // ResizeOuter sets the frame size in twips, so the layout works from 3900 twips of outer
    // height.
    ResizeOuter(reader, {7500, 3900});
    QTRY_COMPARE(reader.frameGeometry().size(), Pixels(reader, {0, 0, 7500, 3900}).size());
    auto& threads = Find<QTableWidget>(reader, "Threads");
    auto& out = Find<QPlainTextEdit>(reader, "Out");
    ListTitles(reader, {"Lunch"});
    // One row's height in twips, the step by which the list's height is rounded down.
    int row = TwipsFromPixels(threads.rowHeight(0), reader.logicalDpiY());
    Rect list = TwipsOf(threads);
    Rect view = TwipsOf(out);
    // 3900 / 3 - 360 rounded down to whole rows.
    QVERIFY2(list.height <= 940 && list.height > 940 - row,
             qPrintable(QString::number(list.height)));
    QCOMPARE(threads.geometry(), Pixels(reader, {0, 360, 7350, list.height}));
    // Out starts 50 twips below the list and stops 400 twips above the outer bottom; with a
    // 900-twip list, its top is 1310 and its height 2190.
    int top = list.height + 360 + 50;
    QCOMPARE(out.geometry(), Pixels(reader, {0, top, 7350, 3900 - top - 400}));

    // Minimising and restoring change the window state, which re-applies the layout; it must land
    // on the same places.
    reader.showMinimized();
    reader.showNormal();
    QTRY_COMPARE(TwipsOf(threads), list);
    QCOMPARE(TwipsOf(out), view);
}

void ReaderTest::TooSmallKeepsWhatWouldBeNegative() {
    TestProgram program;
    Reader& reader = program.reader;
    auto& threads = Find<QTableWidget>(reader, "Threads");
    auto& out = Find<QPlainTextEdit>(reader, "Out");
    reader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&reader));
    ResizeOuter(reader, {7500, 3900});
    Rect list = TwipsOf(threads);
    Rect view = TwipsOf(out);
    // At an outer size too small for the layout, the list keeps its place and Out keeps its size,
    // 50 twips below the list, rather than taking negative sizes.
    ResizeOuter(reader, {135, 1065});
    QCOMPARE(reader.frameGeometry().size(), Pixels(reader, {0, 0, 135, 1065}).size());
    QCOMPARE(TwipsOf(threads), list);
    QCOMPARE(out.geometry(),
             Pixels(reader, {0, list.top + list.height + 50, view.width, view.height}));
    QVERIFY(Find<QTimer>(reader, "Update").isActive());
}

void ReaderTest::CloseSequenceRunsOnce() {
    TestProgram program;
    program.reader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&program.reader));
    // The first close runs the whole sequence: one deletion started in the program folder, then
    // both windows minimised and hidden.
    QVERIFY(program.reader.close());
    QCOMPARE(program.deletions, 1);
    QCOMPARE(program.deletedIn, program.folders.program.Path());
    QVERIFY(program.reader.isMinimized());
    QVERIFY(program.writer.isMinimized());
    QVERIFY(!program.reader.isVisible());
    QVERIFY(!program.writer.isVisible());
    // Later closes of either window are accepted and do nothing more, so the deletion count stays
    // at one.
    program.writer.close();
    program.reader.close();
    QCOMPARE(program.deletions, 1);
}

}  // namespace forumwright

QTEST_MAIN(forumwright::ReaderTest)
#include "Reader_test.moc"
