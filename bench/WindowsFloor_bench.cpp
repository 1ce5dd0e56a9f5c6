// Not a test: the floor of bench/windows.sh. A plain Qt Widgets program with
// the same kinds of controls and captions as Forumwright's two windows, and
// nothing behind them; it shows both and quits when they are closed.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget writer;
    writer.setWindowTitle(QStringLiteral("Writer"));
    writer.setGeometry(246, 423, 491, 115);
    (new QPlainTextEdit(&writer))->setGeometry(0, 0, 489, 81);
    (new QPushButton(QStringLiteral("Reply"), &writer))->setGeometry(0, 88, 97, 25);
    (new QPushButton(QStringLiteral("New thread"), &writer))->setGeometry(104, 88, 105, 25);

    QWidget reader;
    reader.setWindowTitle(QStringLiteral("Forumwright v110 for forum: Agorant"));
    reader.resize(493, 236);
    (new QLabel(QStringLiteral("Forum name:"), &reader))->setGeometry(0, 0, 65, 17);
    (new QLineEdit(QStringLiteral("Agorant"), &reader))->setGeometry(72, 0, 417, 19);
    (new QTableWidget(&reader))->setGeometry(0, 24, 489, 82);
    (new QPlainTextEdit(&reader))->setGeometry(0, 112, 489, 121);
    QTimer timer;
    timer.start(1000);

    writer.show();
    reader.show();
    return application.exec();
}
