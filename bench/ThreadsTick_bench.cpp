// Not a test: run by bench/threads.sh. Times one tick of the Reader window
// that lists a new thread, with the update of `Threads` that it causes,
// when the list already holds 32,000 threads, against the same tick on an
// empty list. Prints the line of bench.sh's report.
//
// Usage: threads_tick_bench <empty folder>, on any Qt platform (offscreen).
#include <QApplication>
#include <QElapsedTimer>
#include <QTableWidget>
#include <fstream>
#include <string>
#include <vector>

#include "bench/Figure.h"
#include "forum/Poll.h"
#include "windows/Reader.h"
#include "windows/ThreadsList.h"

namespace forumwright {
namespace {

constexpr int kTicks = 11;

// Milliseconds of each of kTicks ticks, each taking one new thread from the
// inbox, once the Reader's list holds `listed` threads. One tick ahead of
// them, not timed, brings the title index up to date, as the ticks of a
// running program keep it.
std::vector<double> TickTimes(const std::string& folder, int listed) {
    Declarations places{folder, QueueFileIn(folder), folder};
    Reader reader(
        ReaderLinks{[&] { return places; }, [](const std::string&) { return Status::Ok(); }});
    reader.show();
    auto& threads = *reader.findChild<QTableWidget*>(QStringLiteral("Threads"));
    ThreadsList list(threads);
    for (int position = 0; position < listed; ++position) {
        list.Append("Listed thread number " + std::to_string(position));
    }
    QApplication::processEvents();
    std::vector<double> times;
    for (int tick = 0; tick <= kTicks; ++tick) {
        std::ofstream(folder + "/Agorant", std::ios::binary | std::ios::trunc)
            << "--- Entry 1\r\nMSG; New thread " << tick << "\r\n";
        QElapsedTimer timer;
        timer.start();
        PollInbox(places, "Agorant", list);
        QApplication::processEvents();
        if (tick > 0) times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return times;
}

}  // namespace
}  // namespace forumwright

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: threads_tick_bench <empty folder>\n");
        return 2;
    }
    using namespace forumwright;
    std::vector<double> empty = TickTimes(argv[1], 0);
    std::vector<double> full = TickTimes(argv[1], 32000);
    bench::PrintFigure("tick that lists a new thread, 32,000 listed (with the list's update)", "ms",
                       full, "the same tick, empty list", empty);
    return 0;
}
