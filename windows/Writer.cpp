#include "windows/Writer.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>
#include <initializer_list>
#include <utility>

#include "forum/ConsoleTexts.h"
#include "forum/QueuedSend.h"
#include "storage/RelayStateRecord.h"
#include "windows/FocusFrame.h"
#include "windows/Fonts.h"
#include "windows/LineBreaks.h"
#include "windows/Notice.h"
#include "windows/Screen.h"
#include "windows/Tint.h"

namespace forumwright {
namespace {

// How every tool tip of a send still waiting begins (WaitingCause).
const QString kQueued = QStringLiteral("Queued");
// What assistive technology is told when a send that waited has left.
const QString kDelivered = QStringLiteral("Delivered");

const QString kReplyDoes =
    QStringLiteral("Reply: sends the message as an answer to the selected thread");
const QString kCannotAnswer = QStringLiteral(
    "This thread cannot be answered: its title holds a comma, and an answer names its thread "
    "by the title up to the first comma, so it would go to another thread or to none");

QPushButton* Button(const QString& name, const QString& text, QWidget* window) {
    auto* button = new QPushButton(text, window);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

Writer::Writer(WriterLinks links, std::string queueFile)
    : links_(std::move(links)),
      queueFile_(std::move(queueFile)),
      queueFolder_(std::filesystem::path(queueFile_).parent_path()),
      inp_(new QPlainTextEdit(this)),
      reply_(Button(QStringLiteral("Reply"), QStringLiteral("Reply"), this)),
      newThread_(Button(QStringLiteral("NewThread"), QStringLiteral("New thread"), this)),
      notice_(new Notice(*this)) {
    setObjectName(QStringLiteral("Writer"));
    setWindowTitle(QStringLiteral("Writer"));
    setWindowIcon(WindowIcon(QStringLiteral("writer")));
    setGeometry(Pixels(
        *this, {kWriterClientLeft, kWriterClientTop, kWriterClientWidth, kWriterClientHeight}));

    inp_->setObjectName(QStringLiteral("Inp"));
    // What assistive technology reads of the controls; none of it shows.
    // Inp's description is its tool tip: why a send waits, if one does.
    inp_->setAccessibleName(QStringLiteral("Message"));
    reply_->setAccessibleDescription(kReplyDoes);
    newThread_->setAccessibleDescription(
        QStringLiteral("New thread: sends the message as a new thread of the forum"));
    Place(*inp_, kInp);
    Place(*reply_, kReply);
    Place(*newThread_, kNewThread);
    setFont(DialogFont({CaptionOf(*reply_), CaptionOf(*newThread_)}));

    SetUpTextBox(*inp_);
    for (QWidget* control : std::initializer_list<QWidget*>{inp_, reply_, newThread_}) {
        ShowFocus(*control);
    }

    reply_->setEnabled(false);
    setTabOrder(reply_, newThread_);
    setTabOrder(newThread_, inp_);
    newThread_->setFocus();

    KeepOnScreen(*this);
    LayoutWhenExposed(*this, [this] { ApplyLayout(); });
    connect(newThread_, &QPushButton::clicked, this, [this] { SendNewThread(); });
    connect(reply_, &QPushButton::clicked, this, [this] { SendReply(); });
}

void Writer::SetReplyEnabled(bool enabled) {
    reply_->setEnabled(enabled);
    bool answerable = !enabled || TakesAnswers(links_.selectedTitle());
    reply_->setToolTip(answerable ? QString() : kCannotAnswer);
    QString description = answerable ? kReplyDoes : kCannotAnswer;
    if (description != reply_->accessibleDescription())
        reply_->setAccessibleDescription(description);
}

std::string Writer::Message() const { return FileLineBreaks(ToLocal8Bit(inp_->toPlainText())); }

// A message that holds a comma would make a thread nobody can answer: the
// sender chooses first, while the message waits in `Inp`.
void Writer::SendNewThread() {
    if (TakesAnswers(Message())) {
        Send(NewThreadLine(links_.forumName(), Message()));
        return;
    }
    AskAboutCommas();
}

// Asked without a loop of its own, so the Reader's ticks go on meanwhile;
// the box keeps `Inp` as it is until it is answered.
void Writer::AskAboutCommas() {
    auto* box = new QMessageBox(
        QMessageBox::Question, QStringLiteral("New thread"),
        QStringLiteral("The message holds a comma. As the title of a thread it cannot be "
                       "answered: every copy of the program files an answer under the title up "
                       "to its first comma, so answers would go to another thread or to none."),
        QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("CommaQuestion"));
    box->setInformativeText(
        QStringLiteral("Send it with each comma replaced by a semicolon, or as written?"));
    QPushButton* replaced =
        box->addButton(QStringLiteral("Replace commas"), QMessageBox::AcceptRole);
    QPushButton* asWritten =
        box->addButton(QStringLiteral("Send as written"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(replaced);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this,
            [this, replaced, asWritten](QAbstractButton* chosen) {
                if (chosen == replaced)
                    Send(NewThreadLine(links_.forumName(), CommasReplaced(Message())));
                if (chosen == asWritten) Send(NewThreadLine(links_.forumName(), Message()));
            });
    box->open();
}

void Writer::SendReply() {
    std::string title = links_.selectedTitle();
    if (!TakesAnswers(title)) {
        inp_->setFocus();
        Mark(QStringLiteral("Not sent: ") + kCannotAnswer);
        return;
    }
    Send(ReplyLine(links_.forumName(), title, Message()));
}

// A send that fails keeps the message in `Inp`, tints the box and says why in
// its tool tip; the next send that goes clears both. Either way the focus
// goes to `Inp`: left on the button, the next letters typed would be lost
// and each space bar press would send an empty message to the whole forum.
void Writer::Send(const std::string& line) {
    inp_->setFocus();
    if (Status sent = AppendToQueue(queueFile_, line); !sent.ok()) {
        Mark(QStringLiteral("Not sent: ") + FromLocal8Bit(sent.cause()));
        return;
    }
    lastSend_ = NoteSend(queueFile_, links_.now());
    inp_->clear();
    Mark(QString());
}

void Writer::CheckDelivery() {
    if (!lastSend_) return;
    SendClock::time_point now = links_.now();
    if (now - lastSend_->at <= kDeliveryPatience) return;
    if (!StillWaiting(queueFile_, *lastSend_, now)) {
        lastSend_.reset();
        if (inp_->toolTip().startsWith(kQueued)) Mark(QString());
        if (std::exchange(waitTold_, false)) notice_->Tell(kDelivered);
        return;
    }
    // A send that failed since says more, and keeps its mark.
    if (!inp_->toolTip().isEmpty() && !inp_->toolTip().startsWith(kQueued)) return;
    QString cause = QString::fromStdString(WaitingCause(ReadRelayState(queueFolder_)));
    if (cause != inp_->toolTip()) {
        Mark(cause);
        // A relay at work on the send has nothing to tell until it leaves.
        if (!cause.isEmpty()) {
            notice_->Tell(cause);
            waitTold_ = true;
        }
    }
}

// The tint, tool tip and accessible description of `Inp` that tell of a send
// gone wrong; an empty reason takes them away. Assistive technology hears of
// each change once, as a change of the description.
void Writer::Mark(const QString& reason) {
    QPalette palette;
    if (!reason.isEmpty()) {
        QColor base = palette.color(QPalette::Base);
        QColor text = palette.color(QPalette::Text);
        Rgb tint = WaitingTint({base.red(), base.green(), base.blue()},
                               {text.red(), text.green(), text.blue()});
        palette.setColor(QPalette::Base, QColor(tint.red, tint.green, tint.blue));
    }
    inp_->setPalette(palette);
    inp_->setToolTip(reason);
    if (reason != inp_->accessibleDescription()) inp_->setAccessibleDescription(reason);
}

void Writer::ApplyLayout() {
    WriterLayout laid =
        LayoutWriter(OuterTwips(*this), {TwipsOf(*inp_), TwipsOf(*reply_), TwipsOf(*newThread_)});
    Place(*inp_, laid.inp);
    Place(*reply_, laid.reply);
    Place(*newThread_, laid.newThread);
}

void Writer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ApplyLayout();
}

void Writer::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) ApplyLayout();
}

void Writer::closeEvent(QCloseEvent* event) {
    event->accept();
    links_.close();
}

}  // namespace forumwright
