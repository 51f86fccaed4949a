/*
 * Builds the incoming-call popup from absolutely placed plain-text labels and three tool buttons,
 * paints its own gradient and border, and sits at the bottom-right of the owner's screen. ShowCall
 * refills and refits the labels before showing. A button click hides the popup before emitting the
 * command, so a slot already sees it hidden.
 */
#include "ui/dialogs/AnswerPopup.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QToolButton>

#include "ui/widgets/StateIcons.h"

namespace {

// Plain text with no interaction, so network-supplied text is never read as rich text or made
// selectable.
QLabel* PlainLabel(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

// The buttons share one row at y 68 and are placed by left edge (40, 85, 130), which gives 25
// pixels wide with 20-pixel gaps. NoFocus keeps a click from pulling focus into a window that does
// not accept it.
QToolButton* CallButton(QWidget* parent, const QString& name, icons::CallAction action, int left) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(icons::CallActionIcon(action));
    button->setIconSize(QSize(16, 16));
    button->setGeometry(left, 68, 25, 25);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// A label fitted to its text at (x, y), no wider than reaches right.
void Fit(QLabel* label, int x, int y, int right) {
    // The width is the text's preferred width capped at right minus x. With right at 196, the
    // caller label at x 45 gets at most 151 pixels.
    const QSize hint = label->sizeHint();
    label->setGeometry(x, y, std::min(hint.width(), right - x), hint.height());
}

}  // namespace

CAnswerPopup::CAnswerPopup(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("answerPopup"));
    // Shown without activation, so a ringing call does not take the keyboard from the window in
    // use.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kWidth, kHeight);

    icon_ = new QLabel(this);
    icon_->setTextFormat(Qt::PlainText);
    icon_->setPixmap(icons::ProgramIcon(32));
    icon_->setGeometry(8, 14, 32, 32);

    product_ = PlainLabel(this, QStringLiteral("product"));
    QFont bold = font();
    bold.setBold(true);
    bold.setItalic(true);
    product_->setFont(bold);
    QPalette blue = product_->palette();
    blue.setColor(QPalette::WindowText, QColor(52, 127, 206));
    product_->setPalette(blue);
    product_->setText(QStringLiteral("Tevra VoIP Client"));

    prompt_ = PlainLabel(this, QStringLiteral("prompt"));
    prompt_->setText(QStringLiteral("Inbound call from:"));

    caller_ = PlainLabel(this, QStringLiteral("caller"));
    QFont emphasised = font();
    emphasised.setItalic(true);
    emphasised.setBold(true);
    emphasised.setPixelSize(12);
    caller_->setFont(emphasised);

    QPalette black = palette();
    black.setColor(QPalette::WindowText, Qt::black);
    prompt_->setPalette(black);
    caller_->setPalette(black);

    answer_ = CallButton(this, QStringLiteral("answer"), icons::CallAction::Answer, 40);
    hangUp_ = CallButton(this, QStringLiteral("hangUp"), icons::CallAction::HangUp, 85);
    voiceMail_ = CallButton(this, QStringLiteral("voiceMail"), icons::CallAction::VoiceMail, 130);
    connect(answer_, &QToolButton::clicked, this, [this] { Choose(kCommandMakeCall); });
    connect(hangUp_, &QToolButton::clicked, this, [this] { Choose(kCommandHangUp); });
    connect(voiceMail_, &QToolButton::clicked, this, [this] { Choose(kCommandVoiceMail); });
}

void CAnswerPopup::ShowCall(const QString& caller) {
    fullCaller_ = caller;
    // One line of plain text: a caller name may hold line breaks or be long.
    QString oneLine = caller;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    // The caller text starts at x 45 and keeps 6 pixels clear of the edge: 200 - 45 - 6 leaves 149
    // pixels before eliding.
    const int room = kWidth - 45 - 6;
    caller_->setText(QFontMetrics(caller_->font()).elidedText(oneLine, Qt::ElideRight, room));
    // The tooltip holds the whole one-line name, cut to 200 characters plus an ellipsis when
    // longer.
    caller_->setToolTip(oneLine.size() > 200 ? oneLine.left(200) + QChar(0x2026) : oneLine);
    Fit(product_, 40, 15, kWidth - 4);
    Fit(prompt_, 47, 32, kWidth - 4);
    Fit(caller_, 45, 49, kWidth - 4);
    // Placement runs on every show, so the popup follows the owner to another screen.
    Place();
    show();
    raise();
}

QString CAnswerPopup::CallerText() const { return fullCaller_; }

QToolButton* CAnswerPopup::Button(int command) const {
    switch (command) {
        case kCommandMakeCall: return answer_;
        case kCommandHangUp: return hangUp_;
        case kCommandVoiceMail: return voiceMail_;
        default: return nullptr;
    }
}

void CAnswerPopup::Place() {
    // Prefers the owner's screen and falls back to the primary screen. When neither exists, the
    // position is left unchanged.
    QScreen* screen = nullptr;
    if (QWidget* owner = parentWidget()) screen = owner->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // Roughly 8 pixels in from the bottom-right corner of the available area, which leaves out
    // task bars.
    move(area.right() - kWidth - 8, area.bottom() - kHeight - 8);
}

void CAnswerPopup::Choose(int command) {
    hide();
    emit commandChosen(command);
}

void CAnswerPopup::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, QColor(255, 255, 255));
    fill.setColorAt(1, QColor(214, 229, 247));
    p.fillRect(rect(), fill);
    p.setPen(QColor(100, 140, 190));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
