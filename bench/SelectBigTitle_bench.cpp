// Not a test: run by bench/windows.sh. Times a selection in `Threads` of a
// thread whose title is 1 MB of lines (a long message sent as a new thread),
// from the change of selection to `Out` showing the thread, against
// setPlainText of the same text in a bare QPlainTextEdit. Prints the line of
// bench.sh's report.
//
// Usage: select_big_title_bench <empty folder>, on any Qt platform (offscreen).
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <string>
#include <vector>

#include "bench/Figure.h"
#include "forum/ThreadStore.h"
#include "storage/File.h"
#include "windows/LineBreaks.h"
#include "windows/Reader.h"
#include "windows/Screen.h"
#include "windows/ThreadsList.h"

namespace forumwright {
namespace {

constexpr int kRuns = 7;

std::string MegabyteTitle() {
    std::string title;
    while (title.size() < 1000 * 1000) {
        title += "A line of a long message, as one sends it to the whole forum.\r\n";
    }
    return title;
}

double Milliseconds(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace
}  // namespace forumwright

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: select_big_title_bench <empty folder>\n");
        return 2;
    }
    using namespace forumwright;
    std::string folder = argv[1];
    Declarations places{folder, QueueFileIn(folder), folder};
    Reader reader(
        ReaderLinks{[&] { return places; }, [](const std::string&) { return Status::Ok(); }});
    reader.show();
    auto& threads = *reader.findChild<QTableWidget*>(QStringLiteral("Threads"));
    ThreadsList list(threads);
    AddThread(folder, list, "Lunch");
    AddThread(folder, list, MegabyteTitle());
    QApplication::processEvents();
    std::vector<double> select = bench::Runs(kRuns, [&] {
        threads.setCurrentCell(0, 0);
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        threads.setCurrentCell(1, 0);
        QApplication::processEvents();
        return Milliseconds(timer);
    });

    QPlainTextEdit bare;
    bare.show();
    Result<std::string> thread = ReadAll(folder + "/1.Thread");
    if (!thread.ok()) {
        std::fprintf(stderr, "%s\n", thread.status().cause().c_str());
        return 1;
    }
    QString text = FromLocal8Bit(ScreenLineBreaks(*thread));
    std::vector<double> floor = bench::Runs(kRuns, [&] {
        bare.clear();
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        bare.setPlainText(text);
        QApplication::processEvents();
        return Milliseconds(timer);
    });
    bench::PrintFigure("select a thread whose title is 1 MB", "ms", select,
                       "setPlainText of the same text, bare QPlainTextEdit", floor);
    return 0;
}
