// The phone model's changes onto the window, its texts, layouts and skin.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolBar>

#include "app/PhoneSettings.h"
#include "platform/Log.h"
#include "ui/main/CommandIds.h"
#include "ui/main/DialogLauncher.h"
#include "ui/main/IndicatorSet.h"
#include "ui/main/LineIndicator.h"
#include "ui/main/MainDlg.h"
#include "ui/dialogs/RingingNotice.h"
#include "ui/main/MainDlgControls.h"
#include "ui/main/MainTexts.h"
#include "ui/main/MyMenuBar.h"
#include "ui/main/PhoneLayout.h"
#include "ui/main/Skin.h"
#include "ui/main/SystemTray.h"
#include "ui/model/PhoneGui.h"
#include "ui/model/TransferTarget.h"
#include "ui/services/IncomingCallNotifier.h"

namespace {

constexpr int kRegistrationLabelMax = 2047;

// The toolbar's first buttons, in their order.
constexpr int kToolBarCallCommands[] = {cmd::kMakeCall,  cmd::kHangUp, cmd::kBlindTransfer,
                                        cmd::kVoiceMail, cmd::kHold,   cmd::kRecord};

int CommandId(ViewCommand command) {
    switch (command) {
        case ViewCommand::Transfer: return cmd::kTransferMode;
        case ViewCommand::BlindTransfer: return cmd::kBlindTransfer;
        case ViewCommand::AttendedTransfer: return cmd::kAttendedTransfer;
        case ViewCommand::Mute: return cmd::kMute;
        case ViewCommand::Record: return cmd::kRecord;
        case ViewCommand::TransferToVoiceMail: return cmd::kVoiceMail;
        case ViewCommand::Hold: return cmd::kHold;
        case ViewCommand::Available: return cmd::kOnline;
        case ViewCommand::Away: return cmd::kAway;
        case ViewCommand::QueueLogin: return cmd::kQueueLogin;
        case ViewCommand::QueueLogout: return cmd::kQueueLogout;
        case ViewCommand::Keypad: return 0;
    }
    return 0;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

void CMainDlg::SetStatusText(const ViewText& line, int /*code*/) {
    Post([this, line] {
        statusKey_ = line.key;
        statusLine_->setText(Q(line.text));
    });
}

void CMainDlg::SetPresenceText(const ViewText& text) {
    Post([this, text] {
        presenceKey_ = text.key;
        presence_->setText(Q(text.text));
    });
}

void CMainDlg::SetRegistrationLabel(const std::string& text) {
    Post([this, text] {
        registrationLabel_->setText(
            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).left(kRegistrationLabelMax));
    });
}

void CMainDlg::SetDialEditText(const std::string& text) {
    Post([this, text] {
        // A transfer target being entered is the user's: a text the model
        // chose before Transfer was pressed, still on its way here (the
        // party's number), must not replace it.
        if (IsEnteringTransferTarget(phone_->GetLineState(), phone_->IsTransferMode())) return;
        dialEdit_->setText(Q(text));
    });
}

void CMainDlg::SetCommandEnabled(ViewCommand command, bool enabled) {
    Post([this, command, enabled] {
        if (command == ViewCommand::Keypad) {
            for (int id = cmd::kDigit0; id <= cmd::kHash; ++id) actions_[id]->setEnabled(enabled);
            return;
        }
        if (QAction* action = Action(CommandId(command))) action->setEnabled(enabled);
    });
}

// The model reports a change of the lines or of the registration with these
// two (among others); the lights follow at once, as nothing polls them while
// no line blinks.
void CMainDlg::SetCommandChecked(ViewCommand command, bool checked) {
    Post([this, command, checked] {
        if (QAction* action = Action(CommandId(command))) action->setChecked(checked);
        UpdateLineIcons();
    });
}

void CMainDlg::SetMuteButtonMuted(bool muted) {
    Post([this, muted] {
        actions_[cmd::kMute]->setChecked(muted);
        UpdateLineIcons();
    });
}

void CMainDlg::SetVolumeSlider(int volume) {
    Post([this, volume] {
        const QSignalBlocker quiet(volume_);
        volume_->setValue(volume);
    });
}

void CMainDlg::ShowMessageWaiting(bool shown) {
    Post([this, shown] { indicators_->SetMessageWaiting(shown); });
}

void CMainDlg::StartLineResetTimer() {
    Post([this] { lineResetTimer_->start(); });
}

void CMainDlg::OnLineResetTimer() { phone_->UpdateLineDisplay(); }

void CMainDlg::AddHistoryEntry(const HistoryEntry& entry) {
    // Into the file before anything else: an exit or a crash right after the
    // call must not lose it.
    dialogs_->SaveHistoryEntry(entry);
    Post([this, entry] { history_.insert(history_.begin(), entry); });
}

void CMainDlg::ScrollContactListsToTop() {
    Post([this] { dialogs_->ScrollContactListsToTop(); });
}

void CMainDlg::ShowRingingNotice(const ViewText& title, const std::string& caller) {
    Post([this, title, caller] {
        // The user's choice: a balloon (0), the answer popup (1), or only the
        // window brought to the front (2, done by NotifyIncomingCall).
        const ringing::Notice notice =
            ringing::ChooseNotice(options_.settings->autoPopup, options_.settings->SoftPhoneMode);
        if (notice == ringing::Notice::kNothing) return;
        if (notice == ringing::Notice::kPopup && dialogs_->ShowAnswerPopup(*this, title.text, caller)) return;
        const std::string text = ringing::BalloonText(Text("main.msg.call", "Inbound call from %s"), caller);
        tray_->PopBalloon(Q(text), Q(title.text), ringing::kBalloonTimeoutMs / 1000);
    });
}

void CMainDlg::HideRingingNotice() {
    Post([this] {
        dialogs_->HideAnswerPopup();
        tray_->ClearBalloon();
    });
}

void CMainDlg::ShowTunnelStatus(const TunnelInfo& info) {
    Post([this, info] { dialogs_->ShowTunnelStatus(info); });
}

void CMainDlg::NotifyIncomingCall(const std::string& caller) {
    // Handled on the window's thread: the settings it reads (the program to
    // start and its arguments) are the ones Preferences writes there.
    Post([this, caller] {
        incoming::Actions actions;
        actions.emitAnswerRequest = [this](const std::string& who) { bridge_.EmitAnswerRequest(who); };
        actions.launcher = options_.launcher;
        actions.restoreWindow = [this] { RestoreWindow(); };
        incoming::NotifyIncomingCall(caller, *options_.settings, actions);
    });
}

void CMainDlg::UpdateLineIcons() {
    bool blinking = false;
    for (int line = 0; line < 3; ++line) {
        const int icon = phone_->GetLineIcon(line);
        blinking = blinking || icon == PhoneGui::kIconHeld || icon == PhoneGui::kIconRinging;
        lineIndicators_[static_cast<size_t>(line)]->SetIcon(LineIconFor(icon, tick_));
    }
    // The timer only has work while a light blinks; an idle window sleeps.
    if (blinking && !blinkTimer_->isActive()) blinkTimer_->start();
    if (!blinking) blinkTimer_->stop();
    const int current = phone_->GetCurrentLine();
    for (int line = 0; line < 3; ++line) {
        QAction* action = actions_[cmd::kLine1 + line];
        if (action->isChecked() != (line == current)) action->setChecked(line == current);
    }
}

bool CMainDlg::Blinking() const { return blinkTimer_->isActive(); }

void CMainDlg::OnBlinkTimer() {
    ++tick_;
    UpdateLineIcons();
}

void CMainDlg::ApplyTexts() {
    using P = MainText::Place;
    const std::array<QMenu*, 4> popups = {fileMenu_, actionMenu_, viewMenu_, helpMenu_};
    const std::array<QMenu*, 3> submenus = {statusMenu_, queueMenu_, connectionMenu_};
    for (const MainText& t : MainTexts()) {
        const QString text = Q(Text(t.key, t.english));
        QAction* action = (t.place == P::Caption || t.place == P::CaptionAndTip || t.place == P::Tip) ? Action(t.arg)
                                                                                                     : nullptr;
        switch (t.place) {
            case P::WindowTitle:
                setWindowTitle(text);
                tray_->SetTooltip(text);
                break;
            case P::MenuPopup: popups[static_cast<size_t>(t.arg)]->setTitle(text); break;
            case P::Caption:
                action->setText(text);
                break;
            case P::CaptionAndTip:
                action->setText(text);
                action->setToolTip(QString(text).remove('&'));
                break;
            case P::Tip: action->setToolTip(QString(text).remove('&')); break;
            case P::ActionSubmenu: submenus[static_cast<size_t>(t.arg - 8)]->setTitle(text); break;
            case P::LineButtons:
                for (int i = 0; i < 3; ++i) {
                    const QString caption = Q(FormatLineCaption(text.toStdString(), i + 1));
                    buttons_[cmd::kLine1 + i]->setText(caption);
                    actions_[cmd::kLine1 + i]->setText(caption);
                }
                break;
            case P::Button: buttons_.at(t.arg)->setText(text); break;
            case P::ListNumberTitle:
            case P::ListDescriptionTitle: break;
        }
    }
    dialogs_->SetContactListTitles(Text("main.list.dn", "DN"), Text("main.list.desc", "Description"));
    tray_->SetMenuTexts(Q(Text("main.act.shide.cpt", "&Hide/Show")), Q(Text("main.act.stat.cpt", "&Status")),
                        Q(Text("main.act.queue.cpt", "&Queue")));
    productLabel_->setText(kProductLabel);
    productLabel_->adjustSize();
    // Shown again in the current language; a key the language lacks shows
    // nothing, and a reason code shown before is dropped.
    statusLine_->setText(statusKey_.empty() ? QString() : Q(Text(statusKey_.c_str(), "")));
    presence_->setText(presenceKey_.empty() ? QString() : Q(Text(presenceKey_.c_str(), "")));
    update();
}

void CMainDlg::ApplyPlaces(bool softPhone) {
    const std::vector<layout::Place> places =
        softPhone ? layout::SoftPhonePlaces() : layout::DeskPhonePlaces(appliedColumns_.load());
    std::map<int, bool> placed;
    for (const layout::Place& place : places) {
        QWidget* control = Control(place.id);
        if (!control) continue;
        if (place.width >= 0)
            control->setGeometry(place.x, place.y, place.width, place.height);
        else
            control->move(place.x, place.y);
        control->show();
        placed[place.id] = true;
    }
    for (const layout::Place& place : layout::SoftPhonePlaces())
        if (!placed.count(place.id))
            if (QWidget* control = Control(place.id)) control->hide();
    displayFrame_->lower();
    // In the desk phone's wide display the presence text's field spans the
    // centred profile name; the name stays on top of it.
    profileName_->raise();
}

void CMainDlg::FitWindow() {
    const bool soft = options_.settings->SoftPhoneMode;
    const int columns = appliedColumns_.load();
    panel_->setFixedSize(layout::PanelWidth(soft, columns), layout::PanelHeight(soft));
    // The window is as tall as its bars and the panel: a hidden menu bar makes it shorter.
    QTimer::singleShot(0, this, [this] { adjustSize(); });
    adjustSize();
}

void CMainDlg::LayoutSoftPhone() {
    ApplyPlaces(true);
    actions_[cmd::kMakeCall]->setEnabled(true);
    actions_[cmd::kHangUp]->setEnabled(true);
    // The call commands come back as the current line allows them: an idle
    // line (and a phone that never registered) offers none of them.
    phone_->ShowCommandStates();
    ShowCallButtonsOnToolBar(true);
    FitWindow();
}

void CMainDlg::LayoutDeskPhone() {
    ApplyPlaces(false);
    for (int id : {cmd::kMute, cmd::kRecord, cmd::kMakeCall, cmd::kHangUp, cmd::kBlindTransfer, cmd::kAttendedTransfer,
                   cmd::kVoiceMail, cmd::kHold})
        actions_[id]->setEnabled(false);
    // Off the toolbar only: the Action menu keeps them, disabled.
    ShowCallButtonsOnToolBar(false);
    FitWindow();
}

void CMainDlg::ShowCallButtonsOnToolBar(bool shown) {
    const QList<QAction*> present = toolBar_->actions();
    for (int id : kToolBarCallCommands) {
        QAction* action = actions_[id];
        if (!shown && present.contains(action)) toolBar_->removeAction(action);
        if (shown && !present.contains(action)) toolBar_->insertAction(toolBarCallsEnd_, action);
    }
}

void CMainDlg::LayoutContactLists() {
    CPhoneSettings& settings = *options_.settings;
    const bool soft = settings.SoftPhoneMode;
    const int columns = std::clamp(static_cast<int>(settings.infoColumns), 0, contacts::kMaxColumns);
    dialogs_->LayoutContactLists(*panel_, columns, layout::ColumnX(soft, 0), layout::ColumnY(soft),
                                 layout::kColumnPitch, layout::kColumnWidth, layout::kColumnHeight);
    appliedColumns_ = columns;
}

void CMainDlg::ApplyPhoneMode() { callPaths_->Paths().ApplyPhoneMode(); }

void CMainDlg::ArrangeForMode(bool softPhone) {
    if (softPhone)
        LayoutSoftPhone();
    else
        LayoutDeskPhone();
}

void CMainDlg::SetPhoneMode(int mode) {
    const bool soft = mode == 1;
    if (options_.settings->SoftPhoneMode == soft) {
        ApplyPhoneMode();  // the toolbar's exclusive checks follow the mode in use
        return;
    }
    callPaths_->Paths().SetPhoneMode(soft);
}

void CMainDlg::LoadSkin() {
    const CPhoneSettings& settings = *options_.settings;
    const std::string path = FindSkinFile(settings.GetSkinPath());
    QString sheet;
    if (!path.empty()) {
        QFile file(Q(path));
        if (file.open(QIODevice::ReadOnly)) sheet = QString::fromUtf8(file.readAll());
    }
    if (sheet.isEmpty()) platform::Log(1, "CMainDlg::LoadSkin - no skin at %s\n", settings.GetSkinPath().c_str());
    setStyleSheet(sheet);
    // A skin may change the label's font; it keeps its place, not its old width.
    productLabel_->ensurePolished();
    productLabel_->adjustSize();
}
