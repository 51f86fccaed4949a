/*
 * Stops the application-wide cursor blink after a quiet spell. A single-shot timer calls Rest,
 * which sets the style hints' flash time to 0. An application event filter calls Wake on each key,
 * click, focus or activation, which puts the saved period back, and then restarts the timer.
 */
#include "ui/main/CursorBlinkLimit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

CursorBlinkLimit::CursorBlinkLimit(std::chrono::milliseconds after, QObject* parent) : QObject(parent) {
    flashMs_ = QGuiApplication::styleHints()->cursorFlashTime();
    rest_.setSingleShot(true);
    rest_.setInterval(after);
    connect(&rest_, &QTimer::timeout, this, [this] { Rest(); });
    qApp->installEventFilter(this);
    rest_.start();
}

CursorBlinkLimit::~CursorBlinkLimit() {
    if (qApp) qApp->removeEventFilter(this);
    // An object that goes while resting gives the blink back, so the flash time is not left at 0.
    Wake();
}

bool CursorBlinkLimit::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
        Wake();
        rest_.start();
        break;
    default:
        break;
    }
    // Events are only watched, never consumed.
    return QObject::eventFilter(watched, event);
}

void CursorBlinkLimit::Wake() {
    if (!resting_) return;
    resting_ = false;
    QGuiApplication::styleHints()->setCursorFlashTime(flashMs_);
}

void CursorBlinkLimit::Rest() {
    // A desktop period of 0 or less means there is no blinking to rest.
    if (resting_ || flashMs_ <= 0) return;
    resting_ = true;
    // No blinking: the cursor is drawn and stays.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}
