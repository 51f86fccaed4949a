/*
 * Adapts the main window and its dialog launcher to CallAndLoginPaths, which runs calling and
 * login through them. The constructor gives the paths this object as both its window and its login
 * dialogs, together with the phone model, the settings and an executor that posts work onto the
 * window. Callers reach the paths through Paths(). Most methods forward to CMainDlg or read and
 * write its controls. Window and launcher are held by reference, so both must outlive this object.
 */
#include "ui/main/MainDlgControls.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>

#include "ui/main/CommandIds.h"
#include "ui/main/DialogLauncher.h"
#include "ui/main/IndicatorSet.h"
#include "ui/main/MainDlg.h"
#include "ui/main/PhoneLayout.h"

MainDlgControls::MainDlgControls(CMainDlg& window, IDialogLauncher& dialogs) : window_(window), dialogs_(dialogs) {
    CallAndLoginPaths::Links links;
    links.gui = &window.Phone();
    links.settings = &window.Settings();
    links.window = this;
    links.dialogs = this;
    // Work from the paths is posted to the window instead of running in the caller's context.
    links.executor = [&window](std::function<void()> work) { window.Post(std::move(work)); };
    // Built once every link is set; Paths() dereferences this pointer without checking it.
    paths_ = std::make_unique<CallAndLoginPaths>(std::move(links));
}

MainDlgControls::~MainDlgControls() = default;

std::string MainDlgControls::GetDialEditText() { return window_.DialEdit()->text().toStdString(); }

void MainDlgControls::SetDialEditText(const std::string& text) {
    window_.DialEdit()->setText(QString::fromStdString(text));
}

void MainDlgControls::SetStatusText(const std::string& text) {
    // The phone system's reply: shown as the plain text it is.
    if (auto* label = qobject_cast<QLabel*>(window_.Control(layout::kStatusLine))) {
        label->setTextFormat(Qt::PlainText);
        label->setText(QString::fromStdString(text));
    }
}

void MainDlgControls::StartLineResetTimer() { window_.StartLineResetTimer(); }

bool MainDlgControls::IsDeskPhoneChecked() {
    // A missing desk phone action reads as unchecked.
    QAction* desk = window_.Action(cmd::kDeskPhoneMode);
    return desk && desk->isChecked();
}

// Checks and indicators are set as opposite pairs, so one mode shows as active.
void MainDlgControls::ShowPhoneMode(bool softPhone) {
    if (QAction* desk = window_.Action(cmd::kDeskPhoneMode)) desk->setChecked(!softPhone);
    if (QAction* soft = window_.Action(cmd::kSoftPhoneMode)) soft->setChecked(softPhone);
    if (CIndicatorSet* indicators = window_.Indicators()) {
        indicators->SetDeskPhone(!softPhone);
        indicators->SetSoftPhone(softPhone);
    }
}

void MainDlgControls::LayoutContactLists() { window_.LayoutContactLists(); }

void MainDlgControls::ArrangeForMode(bool softPhone) { window_.ArrangeForMode(softPhone); }

void MainDlgControls::DialFromEdit() { window_.DialFromEdit(); }
void MainDlgControls::BringToFront() { window_.RestoreWindow(); }

void MainDlgControls::SetProfileName(const std::string& name) {
    if (auto* label = qobject_cast<QLabel*>(window_.Control(layout::kProfileName))) {
        label->setTextFormat(Qt::PlainText);
        label->setText(QString::fromStdString(name));
    }
}

void MainDlgControls::SetTrayMenuBlocked(bool blocked) { window_.SetTrayBlocked(blocked); }

void MainDlgControls::ShowRestartNotice() { window_.ShowRestartNotice(); }

// The launcher's true becomes kOk and false becomes kCancel.
ILoginDialogs::Result MainDlgControls::RunLoginDialog() {
    return dialogs_.RunLoginDialog(window_) ? Result::kOk : Result::kCancel;
}

void MainDlgControls::RunConnectionSettings() { dialogs_.RunConnectionSettings(window_); }
