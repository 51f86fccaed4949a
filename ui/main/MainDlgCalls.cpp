/*
 * Adapts the main window and its dialog launcher to MainWindowCalls, which drives calls through
 * them. The constructor hands MainWindowCalls this object as both its window and its dialogs side,
 * together with the phone model, the settings and an executor that posts work onto the window.
 * Most methods then forward to CMainDlg or read and write its controls. The window and launcher
 * are held by reference, so both must outlive this object.
 */
#include "ui/main/MainDlgCalls.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>

#include "ui/main/CommandIds.h"
#include "ui/main/DialogLauncher.h"
#include "ui/main/IndicatorSet.h"
#include "ui/main/MainDlg.h"
#include "ui/main/PhoneLayout.h"

MainDlgCalls::MainDlgCalls(CMainDlg& window, IDialogLauncher& dialogs) : window_(window), dialogs_(dialogs) {
    MainWindowCalls::Links links;
    links.gui = &window.Phone();
    links.settings = &window.Settings();
    links.window = this;
    links.dialogs = this;
    // Work from MainWindowCalls goes through window.Post rather than running in the caller's
    // context; the lambda keeps a reference to the window.
    links.executor = [&window](std::function<void()> work) { window.Post(std::move(work)); };
    // Built last, once every link is filled in, because MainWindowCalls takes the links by value
    // at construction.
    calls_ = std::make_unique<MainWindowCalls>(std::move(links));
}

MainDlgCalls::~MainDlgCalls() = default;

std::string MainDlgCalls::GetDialEditText() { return window_.DialEdit()->text().toStdString(); }

void MainDlgCalls::SetDialEditText(const std::string& text) {
    window_.DialEdit()->setText(QString::fromStdString(text));
}

void MainDlgCalls::SetStatusText(const std::string& text) {
    // The phone system's reply: shown as the plain text it is.
    if (auto* label = qobject_cast<QLabel*>(window_.Control(layout::kStatusLine))) {
        label->setTextFormat(Qt::PlainText);
        label->setText(QString::fromStdString(text));
    }
}

void MainDlgCalls::StartLineResetTimer() { window_.StartLineResetTimer(); }

bool MainDlgCalls::IsDeskPhoneChecked() {
    // False when the action does not exist, so a window without the mode actions counts as soft
    // phone.
    QAction* desk = window_.Action(cmd::kDeskPhoneMode);
    return desk && desk->isChecked();
}

// The two menu checks and the two indicators are set as opposite pairs, so exactly one mode shows
// as active after each call.
void MainDlgCalls::ShowPhoneMode(bool softPhone) {
    if (QAction* desk = window_.Action(cmd::kDeskPhoneMode)) desk->setChecked(!softPhone);
    if (QAction* soft = window_.Action(cmd::kSoftPhoneMode)) soft->setChecked(softPhone);
    if (CIndicatorSet* indicators = window_.Indicators()) {
        indicators->SetDeskPhone(!softPhone);
        indicators->SetSoftPhone(softPhone);
    }
}

void MainDlgCalls::LayoutContactLists() { window_.LayoutContactLists(); }

void MainDlgCalls::ArrangeForMode(bool softPhone) { window_.ArrangeForMode(softPhone); }

void MainDlgCalls::DialFromEdit() { window_.DialFromEdit(); }
void MainDlgCalls::BringToFront() { window_.RestoreWindow(); }

// Plain text, so a profile name containing markup is shown as typed.
void MainDlgCalls::SetProfileName(const std::string& name) {
    if (auto* label = qobject_cast<QLabel*>(window_.Control(layout::kProfileName))) {
        label->setTextFormat(Qt::PlainText);
        label->setText(QString::fromStdString(name));
    }
}

void MainDlgCalls::SetTrayMenuBlocked(bool blocked) { window_.SetTrayBlocked(blocked); }

void MainDlgCalls::ShowRestartNotice() { window_.ShowRestartNotice(); }

// Turns the launcher's bool into the Result that ILoginDialogs expects: true becomes kOk and false
// becomes kCancel.
ILoginDialogs::Result MainDlgCalls::RunLoginDialog() {
    return dialogs_.RunLoginDialog(window_) ? Result::kOk : Result::kCancel;
}

void MainDlgCalls::RunConnectionSettings() { dialogs_.RunConnectionSettings(window_); }
