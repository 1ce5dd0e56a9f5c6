// The compose window: `Inp` holds the message, `NewThread` and `Reply` send
// it to the console's queue as one entry each. It lives as long as the
// Reader window that creates it, and closing it closes that window too.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "forum/QueuedSend.h"

class QPlainTextEdit;
class QPushButton;

namespace forumwright {

class Notice;

// What the Writer reads from and asks of the window that owns it, so that it
// needs to know nothing else of that window. Each is called at every use.
struct WriterLinks {
    std::function<std::string()> forumName;      // as typed, in the locale's encoding
    std::function<std::string()> selectedTitle;  // empty when no thread is selected
    std::function<void()> close;                 // closes the program's other window
    std::function<SendClock::time_point()> now = SendClock::now;  // when a send waits from
};

class Writer : public QWidget {
    Q_OBJECT

  public:
    // Sends go to `queueFile`. Every link must stay callable for the life of
    // this window.
    Writer(WriterLinks links, std::string queueFile);

    // Also tells, in `Reply`'s tool tip and accessible description, when
    // the selected thread cannot be answered: its title holds a comma.
    void SetReplyEnabled(bool enabled);

    // Run at every tick: once the last send has waited on this machine past
    // kDeliveryPatience, `Inp` shows it as a failed send shows, with a tool
    // tip that names the cause (WaitingCause in QueuedSend.h); once the send has
    // left the machine, that goes. Nothing is touched when no send waits;
    // while one does, past the patience, a stat of the queue (or a listing of
    // its folder once the queue was taken) and a read of the relay's status
    // record each tick. Assistive technology is told each new cause, and
    // "Delivered" once the send has left, as notices of the window.
    void CheckDelivery();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    std::string Message() const;
    void SendNewThread();
    void AskAboutCommas();
    void SendReply();
    void Send(const std::string& line);
    void Mark(const QString& reason);
    void ApplyLayout();

    WriterLinks links_;
    std::string queueFile_;
    std::string queueFolder_;
    std::optional<QueuedSend> lastSend_;
    bool waitTold_ = false;  // a wait of the send in hand was told, so is its leaving
    QPlainTextEdit* inp_;
    QPushButton* reply_;
    QPushButton* newThread_;
    Notice* notice_;
};

}  // namespace forumwright
