// The compose window: `Inp` holds the message, `NewThread` and `Reply` send
// it to the console's queue as one entry each. It lives as long as the
// Reader window that creates it, and closing it closes that window too.
#pragma once

#include <QWidget>
#include <string>

class QPlainTextEdit;
class QPushButton;

namespace forumwright {

class Reader;

class Writer : public QWidget {
    Q_OBJECT

  public:
    // `reader` gives the forum name and the selected title at every send,
    // and must outlive this window.
    explicit Writer(Reader& reader);

    void SetReplyEnabled(bool enabled);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    std::string Message() const;
    void Send(const std::string& line);
    void ApplyLayout();

    Reader& reader_;
    QPlainTextEdit* inp_;
    QPushButton* reply_;
    QPushButton* newThread_;
};

}  // namespace forumwright
