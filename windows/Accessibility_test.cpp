// What assistive technology reads of both windows and hears of their
// changes, through Qt's accessibility interfaces, and what the keyboard
// reaches. Run by accessibility_test.sh on X with the AT-SPI bus, which then
// reads the real program over AT-SPI.
#include <sys/stat.h>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>
#include <vector>

#include "windows/Tint.h"
#include "windows/WindowTesting.h"

namespace forumwright {
namespace {

using testing::Find;
using testing::ListTitles;
using testing::TestProgram;
using testing::WriteBytes;

// An event as assistive technology receives it: its kind, and the name and
// description of what it is about.
struct Heard {
    QAccessible::Event type;
    QString name;
    QString description;
    QAccessible::Role role;
};

std::vector<Heard> heard;

void Hear(QAccessibleEvent* event) {
    QAccessibleInterface* about = event->accessibleInterface();
    heard.push_back({event->type(), about->text(QAccessible::Name),
                     about->text(QAccessible::Description), about->role()});
}

std::vector<Heard> HeardOf(QAccessible::Event type) {
    std::vector<Heard> found;
    for (const Heard& event : heard) {
        if (event.type == type) found.push_back(event);
    }
    return found;
}

QAccessibleInterface& Accessible(QWidget& control) {
    return *QAccessible::queryAccessibleInterface(&control);
}

QWidget& Control(TestProgram& program, const QString& name) {
    QWidget* found = program.reader.findChild<QWidget*>(name);
    return found != nullptr ? *found : *program.writer.findChild<QWidget*>(name);
}

// The top row of a control as drawn: where a focus frame shows.
// Qt tells events only while assistive technology listens: on X, once it
// has reached the AT-SPI bus (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1).
bool Listened() {
    return QTest::qWaitFor([] { return QAccessible::isActive(); }, 20000);
}

QImage TopRow(QWidget& control) { return control.grab().toImage().copy(0, 0, control.width(), 1); }

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void EveryControlIsNamed_data();
    void EveryControlIsNamed();
    void ThreadsReadAsAListOfTitles();
    void ArrivalIsToldOnceNamingTheThread();
    void SendThatStartsOrStopsWaitingIsToldOnce();
    void TabReachesEveryControlInReadingOrder();
    void FirstArrowSelectsTheRowInView();
    void FocusIsVisibleOnEveryControl();
    void TintStaysReadableInADarkPalette();
    void CommaThatWouldMisfileIsTold();
};

void AccessibilityTest::init() {
    heard.clear();
    QAccessible::installUpdateHandler(Hear);
}

void AccessibilityTest::cleanup() {
    QAccessible::installUpdateHandler(nullptr);
    QApplication::setPalette(QPalette());
}

void AccessibilityTest::EveryControlIsNamed_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("Label1") << "Label1" << int(QAccessible::StaticText) << "Forum name:"
                            << "" << true;
    QTest::newRow("ForumName")
        << "ForumName" << int(QAccessible::EditableText) << "Forum name"
        << "The forum whose threads are listed; Enter shows it in the caption" << false;
    QTest::newRow("Threads") << "Threads" << int(QAccessible::List) << "Threads"
                             << "The forum's threads, newest last; the selected one shows in "
                                "Thread"
                             << false;
    QTest::newRow("Out") << "Out" << int(QAccessible::EditableText) << "Thread"
                         << "The selected thread: its question, then its answers" << true;
    QTest::newRow("Inp") << "Inp" << int(QAccessible::EditableText) << "Message"
                         << "" << false;
    QTest::newRow("Reply") << "Reply" << int(QAccessible::Button) << "Reply"
                           << "Reply: sends the message as an answer to the selected thread"
                           << false;
    QTest::newRow("NewThread") << "NewThread" << int(QAccessible::Button) << "New thread"
                               << "New thread: sends the message as a new thread of the forum"
                               << false;
}

// Names and descriptions add nothing that shows: captions and texts stay.
void AccessibilityTest::EveryControlIsNamed() {
    QFETCH(QString, control);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(bool, readOnly);
    TestProgram program;
    QAccessibleInterface& accessible = Accessible(Control(program, control));
    QCOMPARE(int(accessible.role()), role);
    QCOMPARE(accessible.text(QAccessible::Name), name);
    QCOMPARE(accessible.text(QAccessible::Description), description);
    if (role == QAccessible::EditableText) QCOMPARE(accessible.state().readOnly, readOnly);
    QCOMPARE(Find<QLabel>(program.reader, "Label1").text(), QStringLiteral("Forum name:"));
    QCOMPARE(Find<QLineEdit>(program.reader, "ForumName").toolTip(), QString());
    // The label names the box it stands before.
    auto labels =
        Accessible(Find<QLineEdit>(program.reader, "ForumName")).relations(QAccessible::Label);
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first().first->object(), &Find<QLabel>(program.reader, "Label1"));
}

// Rows only, no headers: each item named by the text its row shows.
void AccessibilityTest::ThreadsReadAsAListOfTitles() {
    QVERIFY2(Listened(), "no AT-SPI bus: accessibility_test.sh provides one");
    TestProgram program;
    ListTitles(program.reader, {"Lunch", "Tea\r\nor coffee?", "Supper"});
    auto& threads = Find<QTableWidget>(program.reader, "Threads");
    QAccessibleInterface& list = Accessible(threads);
    QCOMPARE(list.childCount(), 3);
    const QString names[] = {"Lunch", "Tea", "Supper"};
    for (int row = 0; row < 3; ++row) {
        QAccessibleInterface* item = list.child(row);
        QVERIFY(item != nullptr);
        QCOMPARE(item->role(), QAccessible::ListItem);
        QCOMPARE(item->text(QAccessible::Name), names[row]);
        QCOMPARE(item->parent(), &list);
        QCOMPARE(list.indexOfChild(item), row);
        QVERIFY(!item->state().selected);
    }
    QVERIFY(list.child(3) == nullptr);
    QVERIFY(list.child(-1) == nullptr);
    threads.setCurrentCell(1, 0);
    QVERIFY(list.child(1)->state().selected);
    QCOMPARE(list.child(1), list.child(1));
    // The selection is told by row, as a list's is.
    std::vector<Heard> added = HeardOf(QAccessible::SelectionAdd);
    QCOMPARE(added.size(), size_t(1));
    QCOMPARE(added[0].name, QStringLiteral("Tea"));
}

// One event for each thread added, naming it; an answer adds none.
void AccessibilityTest::ArrivalIsToldOnceNamingTheThread() {
    QVERIFY2(Listened(), "no AT-SPI bus: accessibility_test.sh provides one");
    TestProgram program;
    WriteBytes(program.folders.program / "Agorant",
               "--- Entry 1\r\nMSG; Lunch?\r\n--- Entry 2\r\nREPLYTO; Lunch?,At one\r\n"
               "--- Entry 3\r\nMSG; Tea\r\n");
    auto& threads = Find<QTableWidget>(program.reader, "Threads");
    QTRY_COMPARE_WITH_TIMEOUT(threads.rowCount(), 1, 10000);
    std::vector<Heard> created = HeardOf(QAccessible::ObjectCreated);
    QCOMPARE(created.size(), size_t(1));
    QCOMPARE(created[0].name, QStringLiteral("Lunch?"));
    QTRY_COMPARE_WITH_TIMEOUT(threads.rowCount(), 2, 10000);
    created = HeardOf(QAccessible::ObjectCreated);
    QCOMPARE(created.size(), size_t(2));
    QCOMPARE(created[1].name, QStringLiteral("Tea"));
    // Screen readers pass over an object added; each is told again as a
    // notification that shows.
    std::vector<Heard> notices;
    for (const Heard& shown : HeardOf(QAccessible::ObjectShow)) {
        if (shown.role == QAccessible::Notification) notices.push_back(shown);
    }
    QCOMPARE(notices.size(), size_t(2));
    QCOMPARE(notices[0].name, QStringLiteral("Lunch?"));
    QCOMPARE(notices[1].name, QStringLiteral("Tea"));
}

// A send that fails is told once, with why; the same failure again adds
// nothing, and the send that goes is told once more.
void AccessibilityTest::SendThatStartsOrStopsWaitingIsToldOnce() {
    QVERIFY2(Listened(), "no AT-SPI bus: accessibility_test.sh provides one");
    TestProgram program;
    std::string work = program.folders.work.Path();
    ::chmod((work + "/UVOC").c_str(), 0777);
    auto& newThread = Find<QPushButton>(program.writer, "NewThread");
    Find<QPlainTextEdit>(program.writer, "Inp").setPlainText(QStringLiteral("Lunch?"));
    heard.clear();
    QTest::mouseClick(&newThread, Qt::LeftButton);
    QTest::mouseClick(&newThread, Qt::LeftButton);
    std::vector<Heard> told = HeardOf(QAccessible::DescriptionChanged);
    QCOMPARE(told.size(), size_t(1));
    QCOMPARE(told[0].name, QStringLiteral("Message"));
    QVERIFY2(told[0].description.startsWith(QStringLiteral("Not sent: cannot use folder ")),
             qPrintable(told[0].description));

    ::chmod((work + "/UVOC").c_str(), 0700);
    QTest::mouseClick(&newThread, Qt::LeftButton);
    QTest::mouseClick(&newThread, Qt::LeftButton);
    told = HeardOf(QAccessible::DescriptionChanged);
    QCOMPARE(told.size(), size_t(2));
    QCOMPARE(told[1].description, QString());
}

// Reader: ForumName, Threads, Out, and round again; Shift+Tab goes back.
// Writer: from "New thread" on, past a disabled Reply.
void AccessibilityTest::TabReachesEveryControlInReadingOrder() {
    TestProgram program;
    program.reader.show();
    QVERIFY(QTest::qWaitForWindowActive(&program.reader));
    QWidget* forumName = &Find<QLineEdit>(program.reader, "ForumName");
    QWidget* threads = &Find<QTableWidget>(program.reader, "Threads");
    QWidget* out = &Find<QPlainTextEdit>(program.reader, "Out");
    forumName->setFocus();
    for (QWidget* next : {threads, out, forumName}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    for (QWidget* previous : {out, threads, forumName}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), previous);
    }

    program.writer.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&program.writer));
    QWidget* newThread = &Find<QPushButton>(program.writer, "NewThread");
    QWidget* inp = &Find<QPlainTextEdit>(program.writer, "Inp");
    QCOMPARE(QApplication::focusWidget(), newThread);
    for (QWidget* next : {inp, newThread}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

// The focus frame starts on the first thread without selecting it; the
// first arrow, either way, or Home, selects that thread and shows it in Out.
void AccessibilityTest::FirstArrowSelectsTheRowInView() {
    QVERIFY2(Listened(), "no AT-SPI bus: accessibility_test.sh provides one");
    for (Qt::Key arrow : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Home}) {
        TestProgram program;
        WriteBytes(program.folders.program / "0.Thread", "--- Entry 1\r\nQuery: \r\nLunch\r\n");
        ListTitles(program.reader, {"Lunch"});
        program.reader.show();
        QVERIFY(QTest::qWaitForWindowActive(&program.reader));
        auto& threads = Find<QTableWidget>(program.reader, "Threads");
        Find<QLineEdit>(program.reader, "ForumName").setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), &threads);
        QCOMPARE(threads.currentRow(), 0);
        QVERIFY(threads.selectedItems().isEmpty());
        heard.clear();
        QTest::keyClick(&threads, arrow);
        QCOMPARE(program.reader.SelectedTitle(), std::string("Lunch"));
        // The focus stays on the row, but a screen reader speaks a row only
        // as the focus reaches it: it is told again.
        std::vector<Heard> focused = HeardOf(QAccessible::Focus);
        QVERIFY2(!focused.empty() && focused.back().name == QStringLiteral("Lunch"),
                 qPrintable(QString::number(focused.size()) + " focus events"));
        QCOMPARE(Find<QPlainTextEdit>(program.reader, "Out").toPlainText(),
                 QStringLiteral("\n--- Entry 1\nQuery: \nLunch\n"));
        QTest::keyClick(&threads, arrow);
        QCOMPARE(program.reader.SelectedTitle(), std::string("Lunch"));
    }
}

// Each control that takes the focus looks different while it has it, also
// the thread list while it is empty.
void AccessibilityTest::FocusIsVisibleOnEveryControl() {
    TestProgram program;
    program.reader.show();
    program.writer.SetReplyEnabled(true);
    for (QWidget* window :
         {static_cast<QWidget*>(&program.reader), static_cast<QWidget*>(&program.writer)}) {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        std::vector<QWidget*> controls;
        for (QWidget* control : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (control->focusPolicy() != Qt::NoFocus) controls.push_back(control);
        }
        QVERIFY(controls.size() >= 3);
        for (QWidget* control : controls) {
            QWidget* other = control == controls[0] ? controls[1] : controls[0];
            other->setFocus();
            QTRY_VERIFY(other->hasFocus());
            QImage without = TopRow(*control);
            control->setFocus();
            QTRY_VERIFY(control->hasFocus());
            QVERIFY2(TopRow(*control) != without, qPrintable(control->objectName()));
        }
    }
}

// White text on a pale pink ground could not be read: in a dark palette the
// tint is dark.
void AccessibilityTest::TintStaysReadableInADarkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Base, Qt::black);
    dark.setColor(QPalette::Text, Qt::white);
    QApplication::setPalette(dark);
    TestProgram program;
    ::chmod((program.folders.work.Path() + "/UVOC").c_str(), 0777);
    Find<QPushButton>(program.writer, "NewThread").click();
    Rgb tint = WaitingTint({0, 0, 0}, {255, 255, 255});
    QCOMPARE(Find<QPlainTextEdit>(program.writer, "Inp").palette().color(QPalette::Base),
             QColor(tint.red, tint.green, tint.blue));
    QCOMPARE(tint, (Rgb{128, 0, 0}));
}

// A thread that cannot be answered is told as `Reply`'s description; a
// press is told as the message's; a new thread with a comma asks, as an alert.
void AccessibilityTest::CommaThatWouldMisfileIsTold() {
    QVERIFY2(Listened(), "no AT-SPI bus: accessibility_test.sh provides one");
    TestProgram program;
    ListTitles(program.reader, {"Tea, coffee", "Lunch"});
    auto& inp = Find<QPlainTextEdit>(program.writer, "Inp");
    inp.setPlainText(QStringLiteral("Milk, please"));
    heard.clear();
    Find<QTableWidget>(program.reader, "Threads").setCurrentCell(0, 0);
    QTest::mouseClick(&Find<QPushButton>(program.writer, "Reply"), Qt::LeftButton);
    std::vector<Heard> told = HeardOf(QAccessible::DescriptionChanged);
    QCOMPARE(told.size(), size_t(2));
    QCOMPARE(told[0].name, QStringLiteral("Reply"));
    QVERIFY2(told[0].description.startsWith(QStringLiteral("This thread cannot be answered")),
             qPrintable(told[0].description));
    QCOMPARE(told[1].name, QStringLiteral("Message"));
    QCOMPARE(told[1].description, QStringLiteral("Not sent: ") + told[0].description);

    heard.clear();
    QTest::mouseClick(&Find<QPushButton>(program.writer, "NewThread"), Qt::LeftButton);
    QTRY_VERIFY(!HeardOf(QAccessible::Alert).empty());
    QCOMPARE(HeardOf(QAccessible::Alert)[0].name, QStringLiteral("New thread"));
    auto* box = program.writer.findChild<QWidget*>(QStringLiteral("CommaQuestion"));
    QVERIFY(box != nullptr);
    QString read = Accessible(*box).text(QAccessible::Value) + ' ' +
                   Accessible(*box).text(QAccessible::Description);
    QVERIFY2(read.contains(QStringLiteral("The message holds a comma")), qPrintable(read));
    QCOMPARE(program.folders.QueueWithoutStamps(), std::string());
}

}  // namespace forumwright

QTEST_MAIN(forumwright::AccessibilityTest)
#include "Accessibility_test.moc"
