// A whole program for a window test: fresh program and console folders, a
// Reader window with its Writer, and a count of the thread-file deletions
// started, so that a test reads like a script.
#pragma once

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTableWidget>
#include <QWidget>
#include <filesystem>
#include <initializer_list>
#include <regex>
#include <stdexcept>
#include <string>

#include "storage/Declarations.h"
#include "tests/TestFiles.h"
#include "windows/Reader.h"
#include "windows/Screen.h"
#include "windows/Writer.h"

namespace forumwright::testing {

// A fresh program folder and a WorkDir holding "UVOC", the user's own
// whatever the umask; both go away with the value.
struct TestFolders {
    TestFolders() {
        std::filesystem::create_directory(work / "UVOC");
        std::filesystem::permissions(work / "UVOC", std::filesystem::perms::owner_all);
    }
    Declarations GetPlaces() const {
        return {work.Path(), QueueFileIn(work.Path()), program.Path()};
    }
    // The queue's bytes with every entry stamp made "*"; empty when no
    // queue file exists.
    std::string QueueWithoutStamps() const {
        std::string queue = work / "UVOC/Input.POF";
        if (!Exists(queue)) return {};
        return std::regex_replace(ReadBytes(queue), std::regex("--- Entry [0-9A-F]+\r\n"),
                                  "--- Entry *\r\n");
    }
    TempFolder program;
    TempFolder work;
};

struct TestProgram {
    TestFolders folders;
    int deletions = 0;
    std::string deletedIn;
    std::function<SendClock::time_point()> clock = SendClock::now;
    Reader reader{{[this] { return folders.GetPlaces(); },
                   [this](const std::string& programDir) {
                       ++deletions;
                       deletedIn = programDir;
                       return Status::Ok();
                   },
                   [this] { return clock(); }}};
    Writer& writer = reader.GetWriter();
};

// The control named `name` in `window`; throws when there is none.
template <class Control>
Control& Find(QWidget& window, const char* name) {
    auto* control = window.findChild<Control*>(QString::fromLatin1(name));
    if (control == nullptr) throw std::logic_error(std::string("no control ") + name);
    return *control;
}

// Lists titles in the Reader window's `Threads`, as the thread store does.
inline void ListTitles(Reader& reader, std::initializer_list<std::string> titles) {
    ThreadsList threads(Find<QTableWidget>(reader, "Threads"));
    for (const std::string& title : titles) threads.Append(title);
}

// `text` drawn in black in `font` on white from x = 0, at `scale` device
// pixels to a pixel, with room to spare on the right.
inline QImage DrawnAlone(const QFont& font, const QString& text, qreal scale = 1) {
    QFontMetrics metrics(font);
    QImage image(QSize(metrics.horizontalAdvance(text) + 40, metrics.height()) * scale,
                 QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(0, metrics.ascent(), text);
    painter.end();
    return image;
}

// Resizes a shown window to an outer size in twips, frame included.
inline void ResizeOuter(QWidget& window, OuterSize outer) {
    QSize frame = window.frameGeometry().size() - window.size();
    window.resize(Pixels(window, {0, 0, outer.width, outer.height}).size() - frame);
}

}  // namespace forumwright::testing
