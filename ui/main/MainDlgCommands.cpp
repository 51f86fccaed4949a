// What each command, key and control of the main window does.
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QUrl>

#include "app/PhoneSettings.h"
#include "app/core/ICallItem.h"
#include "app/phone/FeatureCodes.h"
#include "app/phone/IPresenceCollector.h"
#include "platform/Log.h"
#include "ui/main/CommandIds.h"
#include "ui/main/DialText.h"
#include "ui/main/DialogLauncher.h"
#include "ui/main/KeyRouting.h"
#include "ui/main/MainDlg.h"
#include "ui/main/MainDlgControls.h"
#include "ui/main/SystemTray.h"
#include "ui/model/PhoneGui.h"
#include "ui/widgets/ContactListModel.h"

namespace {

// Opened by OnOnlineHelp when no openUrl hook is set in the options.
constexpr const char* kOnlineHelpUrl = "https://www.tevra.example/help/voip-client";

// Converts with QString::toStdString, which yields UTF-8.
std::string S(const QString& text) { return text.toStdString(); }

}  // namespace

void CMainDlg::RunCommand(int id) {
    if (cmd::IsKeypad(id)) return OnKeypad(id);
    if (id >= cmd::kLine1 && id <= cmd::kLine3) return OnSelectLine(id - cmd::kLine1);
    // OnSelectProfile returns true when it handled the id; it must come before the switch so that
    // profile ids never fall into it.
    if (callPaths_->Paths().OnSelectProfile(id)) return;  // a Connection submenu entry
    switch (id) {
        case cmd::kMakeCall: return OnMakeCall();
        case cmd::kHangUp: return OnHangUp();
        case cmd::kHold: return phone_->SwitchHold();
        case cmd::kTransferMode:
            // After the switch, the check is reset from the model's state rather than left as the
            // trigger toggled it, so a refused switch shows no change.
            OnTransferMode();
            actions_[cmd::kTransferMode]->setChecked(phone_->IsTransferMode());
            return;
        case cmd::kBlindTransfer: return OnTransfer(0);
        case cmd::kAttendedTransfer: return OnTransfer(1);
        case cmd::kVoiceMail: return phone_->DivertToVMail();
        case cmd::kRecord:
            phone_->SwitchRecord();
            actions_[cmd::kRecord]->setChecked(phone_->IsRecording());
            return;
        case cmd::kMute: return OnMute();
        case cmd::kOnline: return SetAvailability(true);
        case cmd::kAway: return SetAvailability(false);
        case cmd::kQueueLogin: return OnQueue(true);
        case cmd::kQueueLogout: return OnQueue(false);
        case cmd::kShowExtensions:
        case cmd::kShowLines:
        case cmd::kShowSpeedDials: return OnViewToggle(id);
        case cmd::kAddColumn: return OnAddColumn();
        case cmd::kRemoveColumn: return OnRemoveColumn();
        case cmd::kHistory: return OnHistory();
        case cmd::kShowQueues: return OnShowQueues();
        case cmd::kSpeedDials: return OnSpeedDials();
        case cmd::kAbout: return OnAbout();
        case cmd::kOnlineHelp: return OnOnlineHelp();
        case cmd::kHide:
        case cmd::kHideShow: return OnHideShow();
        case cmd::kLogin: return DoLogin(true);
        case cmd::kSettings: return OnConnectionSettings();
        case cmd::kPreferences: return OnPreferences();
        case cmd::kExit: return OnExit();
        case cmd::kDeskPhoneMode: return SetPhoneMode(0);
        case cmd::kSoftPhoneMode: return SetPhoneMode(1);
        case cmd::kPrevPage: return dialogs_->PageContactLists(-1);
        case cmd::kNextPage: return dialogs_->PageContactLists(1);
        default: return;  // the rest: enabled, no effect
    }
}

// A phone in the presence-only state counts as registered here, so availability and queue codes
// are still dialled in that state.
bool CMainDlg::Registered() const {
    const IPhoneStatus* status = phone_->GetPhoneStatus();
    return status->IsRegistered() || status->GetState() == kPhonePresenceOnly;
}

bool CMainDlg::LineConnected() const { return phone_->GetLineState() == kWindowCallConnected; }

void CMainDlg::UpdateDialEditActive() {
    // Cached in dialEditActive_, and refreshed before each keypad or key decision because the line
    // state can change between events.
    dialEditActive_ = IsDialEditActive(phone_->GetLineState(), phone_->IsTransferMode());
}

void CMainDlg::OnKeypad(int id) {
    UpdateDialEditActive();
    const char digit = cmd::KeypadChar(id);
    // While the edit does not take a number, the digit goes straight to the phone model and the
    // edit stays untouched.
    if (!dialEditActive_) {
        phone_->PressDigit(digit);
        return;
    }
    InsertDialText(std::string(1, digit));
    if (!dialEdit_->hasFocus()) dialEdit_->setFocus();
}

// With no selection, start and end are both the cursor position. ::InsertDialText then works on
// that range, and the cursor lands at the end of the returned range.
void CMainDlg::InsertDialText(const std::string& text) {
    DialEditState state;
    state.text = S(dialEdit_->text());
    if (dialEdit_->hasSelectedText()) {
        state.selectionStart = dialEdit_->selectionStart();
        state.selectionEnd = dialEdit_->selectionEnd();
    } else {
        state.selectionStart = state.selectionEnd = dialEdit_->cursorPosition();
    }
    const DialEditState next = ::InsertDialText(state, text);
    dialEdit_->setText(QString::fromStdString(next.text));
    dialEdit_->setCursorPosition(next.selectionEnd);
}

void CMainDlg::OnDialEditChanged() {
    // filtering_ is set around the setText below, so a nested call made while it runs returns at
    // once instead of filtering again.
    if (filtering_) return;
    const QString text = dialEdit_->text();
    // An empty edit is left alone and does not count as typing.
    if (text.isEmpty()) return;
    DialEditState state;
    state.text = S(text);
    state.selectionStart = state.selectionEnd = dialEdit_->cursorPosition();
    const DialEditState filtered = FilterDialEdit(state);
    if (filtered.text != state.text) {
        filtering_ = true;
        dialEdit_->setText(QString::fromStdString(filtered.text));
        dialEdit_->setCursorPosition(filtered.selectionEnd);
        filtering_ = false;
    }
    // OnDialTyping is reported only when the filter left some text.
    if (!filtered.text.empty()) phone_->OnDialTyping();
}

void CMainDlg::ClearDialEdit() { dialEdit_->clear(); }

void CMainDlg::OnSelectLine(int line) {
    phone_->SelectLine(line);
    dialEdit_->clear();
    UpdateLineIcons();
}

void CMainDlg::SelectLineByIndex(int line) {
    // Indexes outside 0..2 are ignored.
    if (line >= 0 && line < 3) OnSelectLine(line);
}

void CMainDlg::OnHangUp() {
    dialEdit_->clear();
    phone_->HangUp();
    UpdateLineIcons();
}

void CMainDlg::OnMakeCall() { callPaths_->Paths().OnMakeCall(); }

void CMainDlg::DialFromEdit() {
    const std::string number = S(dialEdit_->text());
    // With an empty edit the model keeps whatever dial string it already holds, and
    // MakeOrAcceptCall is still called.
    if (!number.empty()) phone_->SetDialString(number);
    phone_->MakeOrAcceptCall();
}

void CMainDlg::MakeCallTo(const std::string& number) { callPaths_->Paths().MakeCallTo(number); }

void CMainDlg::FillDialFromList(const std::string& number, const std::string& callReference) {
    dialEdit_->setText(QString::fromStdString(number));
    // In desk phone mode the number is only shown; otherwise the model also picks up the call with
    // its reference.
    if (!actions_[cmd::kDeskPhoneMode]->isChecked()) phone_->PickupCall(number, callReference);
}

void CMainDlg::OnTransferMode() {
    // Does nothing unless the current line is connected.
    if (!LineConnected()) return;
    phone_->SwitchTransferMode();
    // The edit showed the party's number; from now on it takes the target,
    // at once and before any digit clicked next.
    if (phone_->IsTransferMode()) dialEdit_->clear();
}

void CMainDlg::OnTransfer(int mode) {
    if (!LineConnected()) return;
    // The tray menu is blocked while the transfer assistant runs; the mode passed is 0 for blind
    // and 1 for attended transfer.
    WithTrayBlocked([&] { dialogs_->RunTransferAssistant(*this, mode); });
}

void CMainDlg::OnMute() {
    phone_->SwitchMute();
    actions_[cmd::kMute]->setChecked(phone_->IsMuted());
}

// The checks are first reset to the phone's state. The method then stops if the phone is not
// registered or already in that state. Otherwise it dials the feature code and then calls
// SetOnline. For example, while online, choosing Away dials kAway and then calls SetOnline(false).
void CMainDlg::SetAvailability(bool online) {
    // The checks show the phone's state; the model moves them when it changes.
    const bool current = phone_->GetPhoneStatus()->IsOnline();
    actions_[cmd::kOnline]->setChecked(current);
    actions_[cmd::kAway]->setChecked(!current);
    if (!Registered()) return;
    if (online == current) return;
    phone_->DialFeatureCode(online ? feature_codes::kAvailable : feature_codes::kAway);
    phone_->SetOnline(online);
}

void CMainDlg::OnQueue(bool login) {
    QAction* action = actions_[login ? cmd::kQueueLogin : cmd::kQueueLogout];
    action->setChecked(!action->isChecked());  // the model sets the checks from presence
    // The feature code is dialled only when the phone is registered; the check flipped back above
    // waits for the model either way.
    if (Registered()) phone_->DialFeatureCode(login ? feature_codes::kLogInToQueues : feature_codes::kLogOutOfQueues);
}

void CMainDlg::OnViewToggle(int id) {
    QAction* action = Action(id);
    if (!action) return;  // its check was flipped by the trigger
    CPhoneSettings& settings = *options_.settings;
    // All three view flags are re-read from their checks, not only the toggled one, and are then
    // written to the settings along with the queues check.
    showLines_ = actions_[cmd::kShowLines]->isChecked();
    showExtensions_ = actions_[cmd::kShowExtensions]->isChecked();
    showSpeedDials_ = actions_[cmd::kShowSpeedDials]->isChecked();
    if (options_.presence) options_.presence->Notify();
    settings.SetShowSpeedDials(showSpeedDials_);
    settings.SetShowExtensions(showExtensions_);
    settings.SetShowLines(showLines_);
    settings.SetShowQueues(actions_[cmd::kShowQueues]->isChecked());
}

void CMainDlg::OnAddColumn() {
    CPhoneSettings& settings = *options_.settings;
    // Capped at contacts::kMaxColumns; at the cap the command does nothing.
    if (settings.infoColumns >= contacts::kMaxColumns) return;
    settings.SetInfoColumns(settings.infoColumns + 1);
    if (options_.presence) options_.presence->Notify();
}

void CMainDlg::OnRemoveColumn() {
    CPhoneSettings& settings = *options_.settings;
    // The soft phone keeps at least 1 column and the desk phone at least 2. For example, a desk
    // phone showing 2 columns stays at 2, since 1 < 2.
    const int minimum = settings.SoftPhoneMode ? 1 : 2;
    if (settings.infoColumns - 1 < minimum) return;
    settings.SetInfoColumns(settings.infoColumns - 1);
    if (options_.presence) options_.presence->Notify();
}

void CMainDlg::OnHistory() {
    WithTrayBlocked([&] { dialogs_->RunHistory(*this, history_); });
    // Releases the History button's pressed look once the modal dialog returns, because a Ctrl key
    // may have drawn it down.
    SetKeyPressedLook(cmd::kHistory, false, false);
}

void CMainDlg::OnShowQueues() {
    actions_[cmd::kShowQueues]->setChecked(options_.settings->showQueues);
    // The queues timer starts only when the window is not already open; OpenQueues is called
    // either way.
    if (!dialogs_->QueuesOpen()) queuesTimer_->start();
    dialogs_->OpenQueues(*this);
}

void CMainDlg::OnCloseQueues() {
    queuesTimer_->stop();
    dialogs_->CloseQueues();
}

void CMainDlg::OnSpeedDials() {
    WithTrayBlocked([&] {
        // The list is reloaded from the file before each run, and presence is notified only when
        // the dialog returns true.
        GetSpeedDialList().Load("speeddials.ini");
        if (dialogs_->RunSpeedDials(*this) && options_.presence) options_.presence->Notify();
    });
}

void CMainDlg::OnAbout() {
    WithTrayBlocked([&] { dialogs_->RunAbout(*this); });
}

void CMainDlg::OnOnlineHelp() {
    if (options_.openUrl)
        options_.openUrl(kOnlineHelpUrl);
    else
        QDesktopServices::openUrl(QUrl(QString::fromLatin1(kOnlineHelpUrl)));
}

void CMainDlg::OnPreferences() {
    CPhoneSettings& settings = *options_.settings;
    // Snapshot taken before the dialog, because on cancel these five values are put back.
    const std::string language = settings.Language, skin = settings.Skin;
    const std::string mic = settings.micDeviceGuid, play = settings.playDeviceGuid, ring = settings.ringDeviceGuid;
    const bool ok = WithTrayBlocked([&] { return dialogs_->RunPreferences(*this); });
    if (!ok) {
        settings.SetLanguage(language);
        settings.SetSkin(skin);
        settings.micDeviceGuid = mic;
        settings.playDeviceGuid = play;
        settings.ringDeviceGuid = ring;
        return;
    }
    // isHidden() equal to showMenuBar means the bar disagrees with the setting, so only then is
    // its visibility changed.
    if (menuBar()->isHidden() == settings.showMenuBar) menuBar()->setVisible(settings.showMenuBar);
    // Sound is re-initialised only when one of the three devices changed.
    if (mic != settings.micDeviceGuid || play != settings.playDeviceGuid || ring != settings.ringDeviceGuid)
        phone_->InitializeSound();
    if (language != settings.Language) {
        ShowRestartNotice();
        ApplyTexts();
    }
    if (skin != settings.Skin) LoadSkin();
    // Pushed on every accepted run, changed or not.
    phone_->SetSuppressEarlySounds(settings.SuppressEarlySounds);
}

void CMainDlg::OnConnectionSettings() { callPaths_->Paths().OnConnectionSettings(); }

void CMainDlg::DoLogin(bool forceDialog) { callPaths_->Paths().DoLogin(forceDialog); }

void CMainDlg::OnVolumeReleased() {
    // Applied when the slider is released, and also stored as the saved volume.
    phone_->SetVolume(volume_->value());
    options_.settings->Volume = volume_->value();
}

bool CMainDlg::SetKeyPressedLook(int id, bool down, bool onlyIfEnabled) {
    QAbstractButton* button = Button(id);
    // Returns false for a missing or hidden button, and for a disabled one when onlyIfEnabled is
    // set; HandleKey relies on this result.
    if (!button || !button->isVisible() || (onlyIfEnabled && !button->isEnabled())) return false;
    button->setDown(down);
    button->update();
    return true;
}

bool CMainDlg::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Only key presses and releases are examined; all other events take the base class path.
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return QMainWindow::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only keys meant for this window or for the queues window beside it,
    // which leaves its keys to this one; menus and dialogs keep theirs.
    QWidget* window = widget ? widget->window() : nullptr;
    if (!window || (window != this && window != dialogs_->QueuesWindow()))
        return QMainWindow::eventFilter(watched, event);
    return HandleKey(watched, static_cast<QKeyEvent*>(event), type == QEvent::KeyPress);
}

// Returns true when the key is consumed. Some routes act only on the key going down, but the
// matching release is also consumed.
bool CMainDlg::HandleKey(QObject* target, QKeyEvent* key, bool down) {
    // Hands the key to the dial edit; true when it had to be sent on.
    auto toDialEdit = [this, target, key] {
        // A key already aimed at the dial edit is left to reach it normally.
        if (target == dialEdit_) return false;
        if (!dialEdit_->hasFocus()) dialEdit_->setFocus();
        // A copy is sent so that the edit handles the key while the original is reported as
        // consumed.
        QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat());
        QApplication::sendEvent(dialEdit_, &copy);
        return true;
    };
    UpdateDialEditActive();
    const bool ctrl = key->modifiers() & Qt::ControlModifier;
    const KeyRoute route = RouteKey(key->key(), ctrl);
    if (route.kind == KeyRoute::Kind::Command) {
        // Only the first press acts; releases and auto-repeats are swallowed without running the
        // command.
        if (down && !key->isAutoRepeat()) {
            if (route.id == cmd::kShowQueues && dialogs_->QueuesOpen())
                Post([this] { OnCloseQueues(); });
            else if (route.id == cmd::kPreferences)
                QTimer::singleShot(0, this, [this] { RunCommand(cmd::kPreferences); });
            else
                actions_[route.id]->trigger();
        }
        return true;
    }
    if (route.kind == KeyRoute::Kind::Button) {
        if (!dialEdit_->hasFocus()) dialEdit_->setFocus();
        const int id = route.id;
        // The button is drawn pressed only when it is enabled; the result decides below whether
        // its command runs.
        const bool drawn = SetKeyPressedLook(id, down, true);
        if (cmd::IsKeypad(id)) {
            // The digit goes to the phone only on the key going down, while the edit does not take
            // a number.
            if (down && !dialEditActive_) phone_->PressDigit(cmd::KeypadChar(id));
            // While the edit takes digits the key types into it as usual.
            if (dialEditActive_) return toDialEdit();
            return true;
        }
        // Enter, Esc and the Ctrl buttons: the command runs on the key going
        // down; Enter and Esc never reach the window's own handling.
        if (down && (drawn || actions_[cmd::kDeskPhoneMode]->isChecked())) {
            switch (id) {
                case cmd::kMakeCall: OnMakeCall(); break;
                case cmd::kHangUp: OnHangUp(); break;
                case cmd::kHold: phone_->SwitchHold(); break;
                case cmd::kTransferMode: OnTransferMode(); break;
                // Deferred with a zero timer, like Preferences, so the History dialog opens after
                // this key handler returns.
                case cmd::kHistory: QTimer::singleShot(0, this, [this] { OnHistory(); }); break;
                default: break;
            }
        }
        return true;
    }
    // Other keys: typing belongs in the dial edit while it takes a number,
    // and nowhere during a call; menu keys and navigation pass.
    if (key->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier)) return false;
    // Keys without text, and Tab and Backtab, pass through. The exceptions are Backspace and
    // Delete, which are swallowed unless the edit takes a number.
    if (key->text().isEmpty() || key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete)
            return dialEditActive_ ? toDialEdit() : true;
        return false;
    }
    // Printable keys are swallowed while the edit does not take a number.
    if (!dialEditActive_) return true;
    return toDialEdit();
}
