#include "windows/Reader.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include "forum/Poll.h"
#include "windows/FocusFrame.h"
#include "windows/Fonts.h"
#include "windows/LineBreaks.h"
#include "windows/Notice.h"
#include "windows/Screen.h"
#include "windows/ThreadsAccessible.h"
#include "windows/ThreadsView.h"
#include "windows/Writer.h"

namespace forumwright {
namespace {

// `Threads`, with the account of it that assistive technology reads,
// installed before the view exists so that Qt never makes another.
ThreadsView* NewThreadsView(QWidget* parent) {
    QAccessible::installFactory(ThreadsAccessibleFactory);
    return new ThreadsView(parent);
}

}  // namespace

Reader::Reader(ReaderLinks links)
    : label1_(new QLabel(QStringLiteral("Forum name:"), this)),
      forumName_(new QLineEdit(QStringLiteral("Agorant"), this)),
      threads_(NewThreadsView(this)),
      out_(new QPlainTextEdit(this)),
      update_(new QTimer(this)),
      notice_(new Notice(*this)),
      threadsList_(*threads_),
      links_(std::move(links)) {
    SetUpControls();
    connect(forumName_, &QLineEdit::returnPressed, this, [this] {
        RefreshCaption();
        UpdateConsoleInfo();
    });
    // A change of selection, by mouse or keyboard, shows the new thread; a
    // click on the item on view shows it again, with the answers that
    // arrived since. A press that changes the selection is followed by its
    // click: that click shows nothing new, so the view is built once.
    threads_->viewport()->installEventFilter(this);
    threads_->installEventFilter(this);
    connect(threads_, &QTableWidget::itemSelectionChanged, this, [this] {
        viewPress_ = presses_;
        ShowThreadView();
    });
    connect(threads_, &QTableWidget::itemClicked, this, [this] {
        if (viewPress_ != presses_) ShowThreadView();
    });
    connect(update_, &QTimer::timeout, this, &Reader::Tick);
    LayoutWhenExposed(*this, [this] { ApplyLayout(); });
    KeepOnScreen(*this);
    update_->start(1000);
    Load();
}

Reader::~Reader() = default;

void Reader::SetUpControls() {
    setObjectName(QStringLiteral("Reader"));
    setWindowIcon(WindowIcon(QStringLiteral("reader")));
    resize(Pixels(*this, {0, 0, kReaderClientWidth, kReaderClientHeight}).size());

    label1_->setObjectName(QStringLiteral("Label1"));
    forumName_->setObjectName(QStringLiteral("ForumName"));
    threads_->setObjectName(QStringLiteral("Threads"));
    out_->setObjectName(QStringLiteral("Out"));
    update_->setObjectName(QStringLiteral("Update"));
    Place(*label1_, kLabel1);
    setFont(DialogFont({CaptionOf(*label1_)}));
    Place(*forumName_, kForumName);
    Place(*threads_, kThreads);
    Place(*out_, kOut);

    int dpi = logicalDpiY();
    rows_ = {TwipsFromPixels(ShowAsListBox(*threads_), dpi),
             TwipsFromPixels(2 * threads_->frameWidth(), dpi)};

    SetUpTextBox(*out_);
    out_->setReadOnly(true);
    out_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    // What assistive technology reads of the controls; none of it shows.
    label1_->setBuddy(forumName_);
    forumName_->setAccessibleName(QStringLiteral("Forum name"));
    forumName_->setAccessibleDescription(
        QStringLiteral("The forum whose threads are listed; Enter shows it in the caption"));
    threads_->setAccessibleName(QStringLiteral("Threads"));
    threads_->setAccessibleDescription(
        QStringLiteral("The forum's threads, newest last; the selected one shows in Thread"));
    out_->setAccessibleName(QStringLiteral("Thread"));
    out_->setAccessibleDescription(
        QStringLiteral("The selected thread: its question, then its answers"));

    ShowFocus(*threads_);
    ShowFocus(*out_);
    label1_->setFocusPolicy(Qt::NoFocus);
    setTabOrder(threads_, out_);
    setTabOrder(out_, forumName_);
    threads_->setFocus();
}

void Reader::Load() {
    places_ = links_.resolvePlaces();
    RefreshCaption();
    writer_ = std::make_unique<Writer>(
        WriterLinks{[this] { return ForumNameText(); }, [this] { return SelectedTitle(); },
                    [this] { close(); }, links_.now},
        places_.QueueFile);
    writer_->show();
}

void Reader::UpdateConsoleInfo() {}

std::string Reader::ForumNameText() const { return ToLocal8Bit(forumName_->text()); }

std::string Reader::SelectedTitle() const { return threadsList_.SelectedTitle(); }

void Reader::RefreshCaption() {
    setWindowTitle(QStringLiteral("Forumwright v110") + QStringLiteral(" for forum: ") +
                   forumName_->text());
}

void Reader::ShowThreadView() {
    out_->clear();
    auto view = ThreadViewText(places_.ProgramDir, threadsList_);
    out_->setPlainText(FromLocal8Bit(ScreenLineBreaks(view.text)));
    writer_->SetReplyEnabled(view.selected);
}

// A tick takes at most one inbox entry, so it adds at most one thread, told
// once, by the text of its row: a busy forum speaks a title a second at most.
void Reader::Tick() {
    int before = threads_->rowCount();
    PollInbox(places_, ForumNameText(), threadsList_, pollMemory_);
    if (threads_->rowCount() > before) {
        int row = threads_->rowCount() - 1;
        threads_->TellAdded(row);
        notice_->Tell(threads_->item(row, 0)->text());
    }
    writer_->CheckDelivery();
}

void Reader::ApplyLayout() {
    ReaderLayout laid =
        LayoutReader(OuterTwips(*this), {TwipsOf(*threads_), TwipsOf(*out_)}, rows_);
    Place(*threads_, laid.threads);
    Place(*out_, laid.out);
}

void Reader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ApplyLayout();
}

bool Reader::eventFilter(QObject* watched, QEvent* event) {
    if (watched == threads_->viewport() && (event->type() == QEvent::MouseButtonPress ||
                                            event->type() == QEvent::MouseButtonDblClick)) {
        ++presses_;
    }
    // In a table, Home and End go along the row; in a list box, to the first
    // and the last thread.
    if (watched == threads_ && event->type() == QEvent::KeyPress && threads_->rowCount() > 0) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier &&
            (key->key() == Qt::Key_Home || key->key() == Qt::Key_End)) {
            threads_->setCurrentCell(key->key() == Qt::Key_Home ? 0 : threads_->rowCount() - 1, 0);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Reader::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) ApplyLayout();
}

// Minimise both windows, start the deletion without waiting for it, close
// the Writer, then let this window close. The Writer's close asks this
// window to close again; that request, like any other that comes while the
// sequence runs or after it, is accepted and does nothing more.
void Reader::closeEvent(QCloseEvent* event) {
    event->accept();
    if (closing_) return;
    closing_ = true;
    showMinimized();
    writer_->showMinimized();
    // A deletion that cannot start leaves the files to the one at the next start.
    (void)links_.clearThreadFiles(places_.ProgramDir);
    writer_->close();
}

}  // namespace forumwright
