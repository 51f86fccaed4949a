/*
 * Implements IDialogLauncher for the main window. The About box and the transfer assistant run
 * modally on the stack. The answer popup and the contact list columns are created on first use and
 * kept. Contact list calls made before LayoutContactLists has created the columns are ignored,
 * except the titles, which are stored and applied once the columns exist.
 */
#include "ui/main/CallDialogs.h"

#include <algorithm>

#include "app/PhoneSettings.h"
#include "ui/dialogs/AnswerPopup.h"
#include "ui/dialogs/CAboutDlg.h"
#include "ui/dialogs/CTransferAssistDlg.h"
#include "ui/main/CommandIds.h"
#include "ui/main/MainDlg.h"
#include "ui/model/PhoneGui.h"
#include "ui/widgets/ContactListColumns.h"

CallDialogs::CallDialogs(std::function<ContactListSnapshot()> snapshot)
    : snapshot_(std::move(snapshot)) {}

CallDialogs::~CallDialogs() = default;

void CallDialogs::RunAbout(CMainDlg& window) {
    CAboutDlg dialog(&window, &window.Settings());
    dialog.exec();
}

void CallDialogs::RunTransferAssistant(CMainDlg& window, int mode) {
    // Line selection goes through the window's SelectLineByIndex, and the wait is left empty,
    // giving the 100 ms sleep. Mode 1 is attended; any other value is blind.
    PhoneGuiTransferLines lines(window.Phone(), [&window](int line) { window.SelectLineByIndex(line); });
    CTransferAssistDlg dialog(&window, lines,
                              mode == 1 ? TransferAssistant::Mode::kAttended : TransferAssistant::Mode::kBlind,
                              &window.Settings());
    dialog.exec();
}

bool CallDialogs::ShowAnswerPopup(CMainDlg& window, const std::string& /*title*/, const std::string& caller) {
    // A false return tells the caller that no popup was shown.
    if (!window.Settings().SoftPhoneMode) return false;  // desk-phone calls get the balloon
    // The popup is created once with the window as parent. QPointer turns null if it is deleted,
    // and the next call then makes a new one. A chosen command runs as a window command.
    if (!popup_) {
        popup_ = new CAnswerPopup(&window);
        QObject::connect(popup_, &CAnswerPopup::commandChosen, &window,
                         [&window](int command) { window.RunCommand(command); });
    }
    popup_->ShowCall(QString::fromStdString(caller));
    return true;
}

void CallDialogs::HideAnswerPopup() {
    if (popup_) popup_->hide();
}

void CallDialogs::LayoutContactLists(QWidget& panel, int columns, int x, int y, int pitch, int width,
                                             int height) {
    // Built on the first layout only; later calls just move the columns. When the panel's
    // top-level window is not a CMainDlg, the actions stay empty and no page callback is set.
    if (!lists_) {
        auto* window = qobject_cast<CMainDlg*>(panel.window());
        ContactListColumns::Actions actions;
        if (window) {
            actions.currentLineState = [window] { return window->Phone().GetLineState(); };
            actions.makeCallTo = [window](const std::string& number) { window->MakeCallTo(number); };
            actions.fillDialFromList = [window](const std::string& number, const std::string& target) {
                window->FillDialFromList(number, target);
            };
            actions.replaceDialText = [window](const std::string& text) {
                window->ClearDialEdit();
                window->InsertDialText(text);
            };
        }
        lists_ = std::make_unique<ContactListColumns>(&panel, std::move(actions));
        // Titles set before the columns existed are applied here.
        lists_->SetCaptions(numberTitle_, descriptionTitle_);
        if (window)
            lists_->onPagesChanged = [window](int page, int lastPage) { window->ShowContactListPages(page, lastPage); };
    }
    lists_->LayoutAt(columns, x, y, pitch, width, height);
}

void CallDialogs::RefreshContactLists() {
    if (lists_ && snapshot_) lists_->Fill(snapshot_());
}

void CallDialogs::ScrollContactListsToTop() {
    if (lists_) lists_->ScrollToTop();
}

void CallDialogs::SetContactListEntryCount(int entries) {
    // A negative count is clamped to 0 before the size_t conversion.
    if (lists_) lists_->SetEntryCount(static_cast<size_t>(std::max(0, entries)));
}

void CallDialogs::PageContactLists(int delta) {
    if (lists_) lists_->Page(delta);
}

void CallDialogs::SetContactListTitles(const std::string& number, const std::string& description) {
    numberTitle_ = QString::fromStdString(number);
    descriptionTitle_ = QString::fromStdString(description);
    if (lists_) lists_->SetCaptions(numberTitle_, descriptionTitle_);
}
