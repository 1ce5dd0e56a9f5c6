// The Writer's tint against a real relay and a real nats-server: its tool
// tip names why a send waits, and goes once the send has left the machine;
// assistive technology is told each cause, and "Delivered" at the end.
#include <QDateTime>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <string>

#include "forum/QueuedSend.h"
#include "storage/Names.h"
#include "storage/RelayStateRecord.h"
#include "tests/NatsServer.h"
#include "tests/RelayMachine.h"
#include "windows/Notice.h"
#include "windows/WindowTesting.h"
#include "windows/Writer.h"

namespace forumwright {

using testing::Find;
using testing::NatsServer;
using testing::RelayMachine;

class WriterRelayTest : public QObject {
    Q_OBJECT

  private slots:
    void TheTintNamesWhySendsWait();
};

void WriterRelayTest::TheTintNamesWhySendsWait() {
    NatsServer server;
    server.Stop();
    RelayMachine machine(UVO_CONSOLE, "alpha");
    testing::WriteBytes(machine.Folder() + "/Agorant", "");
    Writer writer({[] { return std::string("Agorant"); }, [] { return std::string(); }, [] {}},
                  machine.Queue());
    writer.show();
    // The Reader's tick, more often.
    QTimer tick;
    connect(&tick, &QTimer::timeout, &writer, [&writer] { writer.CheckDelivery(); });
    tick.start(200);
    auto& inp = Find<QPlainTextEdit>(writer, "Inp");
    auto& notice = Find<Notice>(writer, "Notice");
    auto tinted = [&inp] {
        return inp.palette().color(QPalette::Base) != QPalette().color(QPalette::Base);
    };

    // No relay.
    inp.setPlainText(QStringLiteral("Anyone there?"));
    QTest::mouseClick(&Find<QPushButton>(writer, "NewThread"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(
        inp.toolTip(), QStringLiteral("Queued, not yet delivered: is uvo-console running?"), 20000);
    QVERIFY(tinted());
    QCOMPARE(notice.Told(), inp.toolTip());

    // A relay that cannot reach its server.
    machine.Start(server.Url());
    QTRY_VERIFY_WITH_TIMEOUT(inp.toolTip().startsWith(QStringLiteral("Queued: the forum")), 20000);
    std::optional<RelayStateRecord> status = ReadRelayState(machine.WorkDir() + "/UVOC");
    QVERIFY(status && status->state == RelayState::Waiting);
    QString since = QDateTime::fromSecsSinceEpoch(status->since).toString(QStringLiteral("HH:mm"));
    QCOMPARE(inp.toolTip(),
             QStringLiteral("Queued: the forum server cannot be reached since ") + since);
    QVERIFY(tinted());
    QCOMPARE(notice.Told(), inp.toolTip());

    // The server back: the tint goes once the relay is at work on the send.
    server.Start();
    QTRY_VERIFY_WITH_TIMEOUT(inp.toolTip().isEmpty(), 30000);
    QVERIFY(!tinted());
    // Told when the send leaves, which may be a moment after the relay
    // takes it up and the tint goes.
    QTRY_COMPARE_WITH_TIMEOUT(notice.Told(), QStringLiteral("Delivered"), 30000);
    // That is a moment before it has taken the queue and the server has
    // confirmed the send; then the queue and the spool are empty or gone.
    QVERIFY(testing::WaitUntil([&] {
        if (testing::Exists(machine.Queue()) && !testing::ReadBytes(machine.Queue()).empty()) {
            return false;
        }
        for (const std::string& name : testing::FileNames(machine.WorkDir() + "/UVOC")) {
            if (SpoolSerial(name)) return false;
        }
        return true;
    }));
    // It went through the server: it comes back into the forum's inbox.
    QVERIFY(testing::WaitUntil([&] { return machine.Inbox("Agorant").size() == 1; }));
    QCOMPARE(machine.Inbox("Agorant").front(), std::string("MSG; Anyone there?\r\n"));
    QCOMPARE(machine.Stop(), 0);
}

}  // namespace forumwright

QTEST_MAIN(forumwright::WriterRelayTest)
#include "WriterRelay_test.moc"
