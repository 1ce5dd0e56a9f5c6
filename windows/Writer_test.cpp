/*
 * Drives the Writer inside a whole TestProgram: each test fills `Inp`, the Reader's forum name or
 * its thread list, presses a button, then reads back the queue with its stamps starred, together
 * with `Inp`'s text, tool tip, tint, focus and geometry. Failed sends are brought about by
 * changing the console folder's mode, owner or existence, or by putting a link in place of the
 * queue. Waiting is driven by swapping the program's clock for a value the test moves by hand.
 * Tests that look at the application's focus wait first for the window to be active.
 */
#include <sys/stat.h>
#include <unistd.h>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>
#include <chrono>
#include <filesystem>

#include "forum/QueuedSend.h"
#include "tests/ChildProcess.h"
#include "windows/Screen.h"
#include "windows/WindowTesting.h"

namespace forumwright {

using testing::Find;
using testing::ListTitles;
using testing::ResizeOuter;
using testing::TestProgram;

// Each slot ending in _data feeds rows to the slot of the same name without it, as QtTest runs
// data-driven tests.
class WriterTest : public QObject {
    Q_OBJECT

  private slots:
    void StartsEmptyWithReplyDisabled();
    void SendAppendsOneEntryThenEmptiesInp_data();
    void SendAppendsOneEntryThenEmptiesInp();
    void EnterInInpBreaksTheLineAndSendsNothing();
    void SecondPressSendsAnEmptyMessage();
    void NewThreadWithACommaAsksFirst_data();
    void NewThreadWithACommaAsksFirst();
    void ReplyToATitleWithACommaSendsNothing();
    void KeysTypedAfterASendGoToInp_data();
    void KeysTypedAfterASendGoToInp();
    void FailedSendKeepsTheMessage_data();
    void FailedSendKeepsTheMessage();
    void SendMakesTheConsoleFolderItsOwn();
    void SendNobodyTakesShowsUntilTheQueueIsTaken();
    void LayoutFollowsTheOuterSize();
    void ClosingTheWriterClosesBothOnce();
};

void WriterTest::StartsEmptyWithReplyDisabled() {
    TestProgram program;
    Writer& writer = program.writer;
    QCOMPARE(writer.objectName(), QStringLiteral("Writer"));
    QCOMPARE(writer.windowTitle(), QStringLiteral("Writer"));
    auto& inp = Find<QPlainTextEdit>(writer, "Inp");
    auto& reply = Find<QPushButton>(writer, "Reply");
    auto& newThread = Find<QPushButton>(writer, "NewThread");
    QVERIFY(inp.toPlainText().isEmpty());
    QVERIFY(!inp.isReadOnly());
    QCOMPARE(inp.font().pointSizeF(), 9.75);
    QVERIFY(inp.font().bold());
    QCOMPARE(inp.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(reply.text(), QStringLiteral("Reply"));
    QCOMPARE(newThread.text(), QStringLiteral("New thread"));
    QVERIFY(!reply.isEnabled());
    QVERIFY(newThread.isEnabled());
    // With neither button auto-default nor default, Return does not press a button, and in `Inp`
    // it stays a line break.
    QVERIFY(!reply.autoDefault() && !newThread.autoDefault());
    QVERIFY(!reply.isDefault() && !newThread.isDefault());
    // Shown already, so laid out for its outer size: the buttons stand 100
    // below Inp.
    int top = TwipsOf(inp).height + 100;
    // The top is taken from `Inp`'s own height in twips, so the check holds whatever height `Inp`
    // starts with; Reply sits at the left edge and New thread 1560 twips in, both 375 high.
    QCOMPARE(reply.geometry(), Pixels(writer, {0, top, 1455, 375}));
    QCOMPARE(newThread.geometry(), Pixels(writer, {1560, top, 1575, 375}));
    QCOMPARE(writer.focusWidget(), &newThread);

    // The application's focus lives only in the active window, so it is checked after this wait;
    // Tab then follows the tab order from New thread to `Inp`.
    QVERIFY(QTest::qWaitForWindowActive(&writer));
    QCOMPARE(QApplication::focusWidget(), &newThread);
    QTest::keyClick(&newThread, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), &inp);
}

// Columns: the button's object name, the forum name typed in the Reader, the thread row selected
// (-1 for none), the message, and the entry expected in the queue.
void WriterTest::SendAppendsOneEntryThenEmptiesInp_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("forumName");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("entry");
    // Each line break in `Inp` reaches the entry as CRLF, the trailing one included; the closing
    // CRLF after the entry is added in the comparison.
    QTest::newRow("new thread of several lines")
        << "NewThread"
        << "Agorant" << -1 << "Lunch?\n\nAt one\n"
        << QByteArray("SPREAD Agorant:MSG; Lunch?\r\n\r\nAt one\r\n");
    // An empty message still makes an entry, which ends right after "MSG; ".
    QTest::newRow("new thread, empty message")
        << "NewThread"
        << "Agorant" << -1 << "" << QByteArray("SPREAD Agorant:MSG; ");
    // The spaces around the forum name are dropped, while the inner space and the accented letter
    // stay.
    QTest::newRow("forum name with spaces")
        << "NewThread"
        << "  Café Corner " << -1 << "Hi" << QByteArray("SPREAD Café Corner:MSG; Hi");
    // Row 1 is "Tea or coffee?"; the reply names it before the first comma, and the message's own
    // comma follows untouched.
    QTest::newRow("reply to the selected thread")
        << "Reply"
        << "Agorant" << 1 << "Tea, please"
        << QByteArray("SPREAD Agorant:REPLYTO; Tea or coffee?,Tea, please");
    // With no row selected the title is empty, yet the reply still goes, with nothing before the
    // comma.
    QTest::newRow("reply with no thread selected")
        << "Reply"
        << "Agorant" << -1 << "Anyone?" << QByteArray("SPREAD Agorant:REPLYTO; ,Anyone?");
}

void WriterTest::SendAppendsOneEntryThenEmptiesInp() {
    QFETCH(QString, button);
    QFETCH(QString, forumName);
    QFETCH(int, selected);
    QFETCH(QString, message);
    QFETCH(QByteArray, entry);
    TestProgram program;
    Find<QLineEdit>(program.reader, "ForumName").setText(forumName);
    auto& threads = Find<QTableWidget>(program.reader, "Threads");
    ListTitles(program.reader, {"Lunch", "Tea or coffee?"});
    if (selected >= 0) threads.setCurrentCell(selected, 0);
    // Enabled by hand so that Reply can be pressed in the row with no selection too.
    program.writer.SetReplyEnabled(true);
    auto& inp = Find<QPlainTextEdit>(program.writer, "Inp");
    inp.setPlainText(message);

    QTest::mouseClick(&Find<QPushButton>(program.writer, button.toLatin1().constData()),
                      Qt::LeftButton);
    // The queue holds exactly one entry: its header with the stamp starred, the entry, and a
    // closing CRLF.
    QCOMPARE(QByteArray::fromStdString(program.folders.QueueWithoutStamps()),
             "--- Entry *\r\n" + entry + "\r\n");
    QVERIFY(inp.toPlainText().isEmpty());
    // A send leaves the Reader's forum name and thread list as they were.
    QCOMPARE(Find<QLineEdit>(program.reader, "ForumName").text(), forumName);
    QCOMPARE(threads.rowCount(), 2);
}

void WriterTest::EnterInInpBreaksTheLineAndSendsNothing() {
    TestProgram program;
    auto& inp = Find<QPlainTextEdit>(program.writer, "Inp");
    QTest::keyClicks(&inp, "one");
    QTest::keyClick(&inp, Qt::Key_Return);
    QTest::keyClicks(&inp, "two");
    QCOMPARE(inp.toPlainText(), QStringLiteral("one\ntwo"));
    // No queue file exists until a send, and QueueWithoutStamps gives empty for a missing file.
    QCOMPARE(program.folders.QueueWithoutStamps(), std::string());
    QTest::mouseClick(&Find<QPushButton>(program.writer, "NewThread"), Qt::LeftButton);
    // The typed break becomes CRLF; the CRLF after "two" closes the entry.
    QCOMPARE(program.folders.QueueWithoutStamps(),
             std::string("--- Entry *\r\nSPREAD Agorant:MSG; one\r\ntwo\r\n"));
}

// The first press empties `Inp`, and the second still appends an entry, with an empty message:
// pressing checks for no text.
void WriterTest::SecondPressSendsAnEmptyMessage() {
    TestProgram program;
    Find<QPlainTextEdit>(program.writer, "Inp").setPlainText(QStringLiteral("Hello"));
    auto& newThread = Find<QPushButton>(program.writer, "NewThread");
    QTest::mouseClick(&newThread, Qt::LeftButton);
    QTest::mouseClick(&newThread, Qt::LeftButton);
    QCOMPARE(program.folders.QueueWithoutStamps(),
             std::string("--- Entry *\r\nSPREAD Agorant:MSG; Hello\r\n"
                         "--- Entry *\r\nSPREAD Agorant:MSG; \r\n"));
}

// Columns: the button text chosen in the question, or Escape; the text `Inp` keeps; and the queue
// expected.
void WriterTest::NewThreadWithACommaAsksFirst_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("inpAfter");
    QTest::addColumn<QByteArray>("queue");
    // Each comma becomes a semicolon and the space after it stays.
    QTest::newRow("commas replaced")
        << "Replace commas"
        << "" << QByteArray("--- Entry *\r\nSPREAD Agorant:MSG; Tea; coffee; milk?\r\n");
    QTest::newRow("as written") << "Send as written"
                                << ""
                                << QByteArray(
                                       "--- Entry *\r\nSPREAD Agorant:MSG; Tea, coffee, milk?\r\n");
    // Cancelling, like Escape below, sends nothing and keeps the message in `Inp`.
    QTest::newRow("cancelled") << "Cancel"
                               << "Tea, coffee, milk?" << QByteArray();
    QTest::newRow("closed with Escape") << "Escape"
                                        << "Tea, coffee, milk?" << QByteArray();
}

// Nothing goes before the sender has chosen; the box sits on the Writer and
// lets the Reader's ticks run.
void WriterTest::NewThreadWithACommaAsksFirst() {
    QFETCH(QString, choice);
    QFETCH(QString, inpAfter);
    QFETCH(QByteArray, queue);
    TestProgram program;
    auto& inp = Find<QPlainTextEdit>(program.writer, "Inp");
    inp.setPlainText(QStringLiteral("Tea, coffee, milk?"));
    QTest::mouseClick(&Find<QPushButton>(program.writer, "NewThread"), Qt::LeftButton);
    QMessageBox* box = nullptr;
    // The box is opened rather than run in a loop of its own, so it appears only once events run;
    // this polls until it exists and shows.
    QTRY_VERIFY((box = program.writer.findChild<QMessageBox*>("CommaQuestion")) != nullptr &&
                box->isVisible());
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QVERIFY(box->text().contains(QStringLiteral("cannot be answered")));
    // While the question waits nothing is queued and `Inp` is unchanged.
    QCOMPARE(program.folders.QueueWithoutStamps(), std::string());
    QCOMPARE(inp.toPlainText(), QStringLiteral("Tea, coffee, milk?"));

    if (choice == "Escape") {
        QTest::keyClick(box, Qt::Key_Escape);
    } else {
        QAbstractButton* button = nullptr;
        for (QAbstractButton* each : box->buttons()) {
            // Button texts may carry '&' shortcut markers, which are stripped before comparing
            // with the row's choice.
            if (each->text().remove('&') == choice) button = each;
        }
        QVERIFY2(button != nullptr, qPrintable(choice));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The box deletes itself on close, and that deletion waits for the event loop, so this polls.
    QTRY_VERIFY(program.writer.findChild<QMessageBox*>("CommaQuestion") == nullptr);
    QCOMPARE(QByteArray::fromStdString(program.folders.QueueWithoutStamps()), queue);
    QCOMPARE(inp.toPlainText(), inpAfter);
    // Answering the question puts no mark on `Inp`.
    QVERIFY(inp.toolTip().isEmpty());
}

// A thread whose title holds a comma: `Reply` says why it cannot answer it,
// and a press sends nothing and keeps the message; another thread takes the
// same message.
void WriterTest::ReplyToATitleWithACommaSendsNothing() {
    TestProgram program;
    auto& threads = Find<QTableWidget>(program.reader, "Threads");
    // Row 1's title holds a comma.
    ListTitles(program.reader, {"Tea", "Tea, coffee", "Lunch"});
    auto& reply = Find<QPushButton>(program.writer, "Reply");
    auto& inp = Find<QPlainTextEdit>(program.writer, "Inp");
    inp.setPlainText(QStringLiteral("Sure, fine"));
    threads.setCurrentCell(1, 0);
    // Reply stays enabled for such a row; only its tool tip and accessible description tell why a
    // press will not send.
    QVERIFY(reply.isEnabled());
    QVERIFY2(reply.toolTip().startsWith(QStringLiteral("This thread cannot be answered")),
             qPrintable(reply.toolTip()));
    QCOMPARE(reply.accessibleDescription(), reply.toolTip());

    QTest::mouseClick(&reply, Qt::LeftButton);
    QCOMPARE(program.folders.QueueWithoutStamps(), std::string());
    QCOMPARE(inp.toPlainText(), QStringLiteral("Sure, fine"));
    // The refused reply marks `Inp` with "Not sent: " and the same reason as Reply's tool tip, and
    // moves the focus to `Inp`.
    QCOMPARE(inp.toolTip(), QStringLiteral("Not sent: ") + reply.toolTip());
    QCOMPARE(program.writer.focusWidget(), &inp);

    // A plain title clears the tool tip and brings back the standing description.
    threads.setCurrentCell(2, 0);
    QVERIFY(reply.toolTip().isEmpty());
    QCOMPARE(reply.accessibleDescription(),
             QStringLiteral("Reply: sends the message as an answer to the selected thread"));
    QTest::mouseClick(&reply, Qt::LeftButton);
    // Lunch is the title; the message's own comma follows the separating one.
    QCOMPARE(program.folders.QueueWithoutStamps(),
             std::string("--- Entry *\r\nSPREAD Agorant:REPLYTO; Lunch,Sure, fine\r\n"));
    QVERIFY(inp.toPlainText().isEmpty());
    QVERIFY(inp.toolTip().isEmpty());
}

// With the console folder writable by all the send is refused, so the message stays and the later
// keys are added to it.
void WriterTest::KeysTypedAfterASendGoToInp_data() {
    QTest::addColumn<bool>("queueFolderThere");
    QTest::addColumn<QString>("inpAfter");
    QTest::newRow("send that went") << true << "more ";
    QTest::newRow("send that was refused") << false << "Soup?more ";
}

// The keys go wherever the focus is, as a user's would: with the focus left
// on the button, the space bar would press it again.
void WriterTest::KeysTypedAfterASendGoToInp() {
    QFETCH(bool, queueFolderThere);
    QFETCH(QString, inpAfter);
    TestProgram program;
    if (!queueFolderThere) ::chmod((program.folders.work / "UVOC").c_str(), 0777);
    // Real keyboard focus needs the window active.
    QVERIFY(QTest::qWaitForWindowActive(&program.writer));
    auto& inp = Find<QPlainTextEdit>(program.writer, "Inp");
    // Keys go to whatever has the application's focus, not to `Inp` by name, so the test sees
    // where the focus really is.
    QTest::mouseClick(&inp, Qt::LeftButton);
    QTest::keyClicks(QApplication::focusWidget(), "Soup?");
    QTest::mouseClick(&Find<QPushButton>(program.writer, "NewThread"), Qt::LeftButton);
    // Had the focus stayed on New thread, the trailing space would have pressed it again.
    QTest::keyClicks(QApplication::focusWidget(), "more ");
    QCOMPARE(inp.toPlainText(), inpAfter);
    QCOMPARE(QApplication::focusWidget(), &inp);
    // Only a send that went leaves a queue; a refused one leaves no file.
    QCOMPARE(program.folders.QueueWithoutStamps(),
             queueFolderThere ? std::string("--- Entry *\r\nSPREAD Agorant:MSG; Soup?\r\n")
                              : std::string());
}

// Each row names the thing to set up and the tool tip expected, with %1 filled by the WorkDir
// path.
void WriterTest::FailedSendKeepsTheMessage_data() {
    QTest::addColumn<QString>("plant");
    QTest::addColumn<QString>("toolTip");
    QTest::newRow("console folder writable by all")
        << "UVOC 0777"
        << "Not sent: cannot use folder %1/UVOC: other users may write to it (mode 777); "
           "chmod 700 makes it yours alone";
    QTest::newRow("console folder of another user")
        << "UVOC nobody's"
        << "Not sent: cannot use folder %1/UVOC: it belongs to another user (uid 65534)";
    // The queue is a symbolic link to a file in another folder; the append fails, and the file is
    // checked below to be unchanged.
    QTest::newRow("queue a link to a file outside")
        << "Input.POF link"
        << "Not sent: AppendEntry %1/UVOC/Input.POF: Too many levels of symbolic links";
    QTest::newRow("WorkDir missing")
        << "no WorkDir"
        << "Not sent: cannot use folder %1/UVOC: No such file or directory";
}

// Whatever keeps the send from the queue, the message stays in `Inp`, which
// is tinted and says why in its tool tip; once the cause is gone, the next
// send goes and clears both.
void WriterTest::FailedSendKeepsTheMessage() {
    QFETCH(QString, plant);
    QFETCH(QString, toolTip);
    TestProgram program;
    // A folder outside WorkDir whose file must come through the failed send untouched.
    testing::TempFolder outside;
    std::string work = program.folders.work.Path();
    std::string target = outside / "victim";
    testing::WriteBytes(target, "victim's bytes\n");
    if (plant == "UVOC nobody's") {
        // Giving a folder to another user needs root, so without it the row is skipped.
        if (::geteuid() != 0) QSKIP("needs root to give the folder to another user");
        QCOMPARE(::chown((work + "/UVOC").c_str(), testing::kNobody, testing::kNobody), 0);
    }
    if (plant == "UVOC 0777") ::chmod((work + "/UVOC").c_str(), 0777);
    if (plant == "Input.POF link") ::symlink(target.c_str(), (work + "/UVOC/Input.POF").c_str());
    // Removes WorkDir together with the UVOC inside it.
    if (plant == "no WorkDir") std::filesystem::remove_all(work);
    auto& inp = Find<QPlainTextEdit>(program.writer, "Inp");
    inp.setPlainText(QStringLiteral("Not lost"));
    auto& newThread = Find<QPushButton>(program.writer, "NewThread");
    // The mark must not move or resize `Inp`.
    QRect before = inp.geometry();

    QTest::mouseClick(&newThread, Qt::LeftButton);
    QCOMPARE(inp.toPlainText(), QStringLiteral("Not lost"));
    QCOMPARE(inp.toolTip(), toolTip.arg(QString::fromStdString(work)));
    // The tint shows as a Base colour that differs from the default palette's.
    QVERIFY(inp.palette().color(QPalette::Base) != QPalette().color(QPalette::Base));
    QCOMPARE(inp.geometry(), before);
    QCOMPARE(program.writer.windowTitle(), QStringLiteral("Writer"));
    // A failure is told in `Inp` alone, with no modal box.
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QCOMPARE(testing::ReadBytes(target), std::string("victim's bytes\n"));

    // WorkDir is made again, UVOC made private and the test's own, and the link removed; in the
    // row with no WorkDir, UVOC is still missing here, and the send below makes it, as the next
    // test shows.
    std::filesystem::create_directory(work);
    ::chmod((work + "/UVOC").c_str(), 0700);
    ::chown((work + "/UVOC").c_str(), ::geteuid(), ::getegid());
    std::filesystem::remove(work + "/UVOC/Input.POF");
    // Once the cause is gone the next send goes, emptying `Inp` and clearing its mark.
    QTest::mouseClick(&newThread, Qt::LeftButton);
    QVERIFY(inp.toPlainText().isEmpty());
    QVERIFY(inp.toolTip().isEmpty());
    QCOMPARE(program.folders.QueueWithoutStamps(),
             std::string("--- Entry *\r\nSPREAD Agorant:MSG; Not lost\r\n"));
}

// A missing console folder is made, for this user alone, and the send goes.
void WriterTest::SendMakesTheConsoleFolderItsOwn() {
    TestProgram program;
    std::string folder = program.folders.work / "UVOC";
    // remove succeeds because the fresh UVOC is empty.
    std::filesystem::remove(folder);
    auto& inp = Find<QPlainTextEdit>(program.writer, "Inp");
    inp.setPlainText(QStringLiteral("First"));
    QTest::mouseClick(&Find<QPushButton>(program.writer, "NewThread"), Qt::LeftButton);
    // On failure the tool tip is printed, to show why the send was refused.
    QVERIFY2(inp.toolTip().isEmpty(), qPrintable(inp.toolTip()));
    QVERIFY(inp.toPlainText().isEmpty());
    struct stat status;
    // lstat, so that a link in place of the folder would not pass as a directory.
    QCOMPARE(::lstat(folder.c_str(), &status), 0);
    QVERIFY(S_ISDIR(status.st_mode));
    // Only the mode bits are compared: read, write and search for the owner alone.
    QCOMPARE(status.st_mode & 07777, 0700u);
    QCOMPARE(status.st_uid, ::geteuid());
    QCOMPARE(program.folders.QueueWithoutStamps(),
             std::string("--- Entry *\r\nSPREAD Agorant:MSG; First\r\n"));
}

// No console runs: the queue keeps the entry, and after five seconds `Inp`
// says so; once the console takes the queue, that goes, with no change of
// size or caption.
void WriterTest::SendNobodyTakesShowsUntilTheQueueIsTaken() {
    TestProgram program;
    auto& inp = Find<QPlainTextEdit>(program.writer, "Inp");
    QRect before = inp.geometry();
    inp.setPlainText(QStringLiteral("Anyone there?"));
    SendClock::time_point now = SendClock::now();
    // The Reader's clock link calls program.clock at each use, so from here the Writer's now()
    // returns this value, which the test moves by hand.
    program.clock = [&now] { return now; };
    QTest::mouseClick(&Find<QPushButton>(program.writer, "NewThread"), Qt::LeftButton);
    QVERIFY(inp.toolTip().isEmpty());
    // Exactly kDeliveryPatience is not yet past it: CheckDelivery returns early while the wait is
    // at or below the patience.
    now += kDeliveryPatience;
    program.writer.CheckDelivery();
    QVERIFY(inp.toolTip().isEmpty());
    // One millisecond more is past it; the tool tip is then left to the calls of CheckDelivery the
    // event loop keeps making.
    now += std::chrono::milliseconds(1);
    QTRY_COMPARE_WITH_TIMEOUT(
        inp.toolTip(), QStringLiteral("Queued, not yet delivered: is uvo-console running?"), 5000);
    QVERIFY(inp.palette().color(QPalette::Base) != QPalette().color(QPalette::Base));
    QCOMPARE(inp.geometry(), before);
    QCOMPARE(program.writer.windowTitle(), QStringLiteral("Writer"));

    std::string queue = program.folders.work / "UVOC/Input.POF";
    // Renaming the queue away stands in the test for the console taking it; the send then counts
    // as gone and the queued mark is cleared.
    std::filesystem::rename(queue, queue + ".taken");
    QTRY_VERIFY_WITH_TIMEOUT(inp.toolTip().isEmpty(), 3000);
    // Clearing restores the default Base exactly.
    QCOMPARE(inp.palette().color(QPalette::Base), QPalette().color(QPalette::Base));
}

void WriterTest::LayoutFollowsTheOuterSize() {
    TestProgram program;
    Writer& writer = program.writer;
    QVERIFY(QTest::qWaitForWindowExposed(&writer));
    auto& inp = Find<QPlainTextEdit>(writer, "Inp");
    auto& reply = Find<QPushButton>(writer, "Reply");
    auto& newThread = Find<QPushButton>(writer, "NewThread");
    // An outer size of 7500 by 2100 twips, frame included.
    ResizeOuter(writer, {7500, 2100});
    QTRY_COMPARE(writer.frameGeometry().size(), Pixels(writer, {0, 0, 7500, 2100}).size());
    // `Inp` fills 7350 twips of the width from the top, 1200 high; the buttons stand 100 below it,
    // at 1300.
    const QRect inpLaid = Pixels(writer, {0, 0, 7350, 1200});
    const QRect replyLaid = Pixels(writer, {0, 1300, 1455, 375});
    const QRect newThreadLaid = Pixels(writer, {1560, 1300, 1575, 375});
    QCOMPARE(inp.geometry(), inpLaid);
    QCOMPARE(reply.geometry(), replyLaid);
    QCOMPARE(newThread.geometry(), newThreadLaid);

    // At an outer size too small for the controls, the test expects `Inp` and Reply to keep the
    // layout of the larger size.
    ResizeOuter(writer, {135, 885});
    QTRY_COMPARE(writer.frameGeometry().size(), Pixels(writer, {0, 0, 135, 885}).size());
    QCOMPARE(inp.geometry(), inpLaid);
    QCOMPARE(reply.geometry(), replyLaid);

    ResizeOuter(writer, {7500, 2100});
    // Minimising and restoring reach changeEvent as a window state change, which lays the controls
    // out again.
    writer.showMinimized();
    writer.showNormal();
    QTRY_COMPARE(inp.geometry(), inpLaid);
    QCOMPARE(newThread.geometry(), newThreadLaid);
}

void WriterTest::ClosingTheWriterClosesBothOnce() {
    TestProgram program;
    program.reader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&program.reader));
    // Closing the Writer calls the close link, which here starts one deletion and leaves both
    // windows minimised and hidden.
    QVERIFY(program.writer.close());
    QCOMPARE(program.deletions, 1);
    QVERIFY(program.reader.isMinimized());
    QVERIFY(program.writer.isMinimized());
    QVERIFY(!program.reader.isVisible());
    QVERIFY(!program.writer.isVisible());
    // Closing the Reader afterwards must not start a second deletion.
    program.reader.close();
    QCOMPARE(program.deletions, 1);
}

}  // namespace forumwright

QTEST_MAIN(forumwright::WriterTest)
#include "Writer_test.moc"
