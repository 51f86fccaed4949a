#pragma once
// The answer popup of a ringing soft-phone line: a small frameless window
// that stays on top without taking the focus, with the caller and three
// buttons (answer, reject, divert to voice mail). A button hands its window
// command to the owner and closes the popup; the owner also closes it when
// the line stops ringing. Every text is shown as plain text: the caller's
// name comes from the network.
#include <QWidget>

class QLabel;
class QToolButton;

class CAnswerPopup : public QWidget {
    Q_OBJECT
public:
    // The main window's commands behind the buttons.
    static constexpr int kCommandMakeCall = 1053;
    static constexpr int kCommandHangUp = 1054;
    static constexpr int kCommandVoiceMail = 32848;
    static constexpr int kWidth = 200;
    static constexpr int kHeight = 100;

    // owner: the main window; the popup stays a window of its own.
    explicit CAnswerPopup(QWidget* owner);

    // Refills the popup for a call and shows it at the corner of the screen
    // the owner is on.
    void ShowCall(const QString& caller);
    QString CallerText() const;
    QToolButton* Button(int command) const;

signals:
    void commandChosen(int command);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Place();
    void Choose(int command);

    QLabel* icon_;
    QLabel* product_;
    QLabel* prompt_;
    QLabel* caller_;
    QToolButton* answer_;
    QToolButton* hangUp_;
    QToolButton* voiceMail_;
    QString fullCaller_;
};
