#pragma once
// The main window's dialogs and panels of the call paths: the transfer
// assistant, the About box, the answer popup and the contact lists. Other
// parts of the window extend it with their own dialogs.
#include <QPointer>
#include <functional>
#include <memory>

#include "app/phone/PhonePresence.h"
#include "ui/dialogs/AnswerPopup.h"
#include "ui/main/DialogLauncher.h"
#include "ui/widgets/ContactListColumns.h"

class CallDialogs : public IDialogLauncher {
public:
    // snapshot: what the contact lists show after the presence refresh.
    explicit CallDialogs(std::function<ContactListSnapshot()> snapshot);
    ~CallDialogs() override;

    void RunAbout(CMainDlg& window) override;
    void RunTransferAssistant(CMainDlg& window, int mode) override;
    bool ShowAnswerPopup(CMainDlg& window, const std::string& title, const std::string& caller) override;
    void HideAnswerPopup() override;
    void LayoutContactLists(QWidget& panel, int columns, int x, int y, int pitch, int width, int height) override;
    void RefreshContactLists() override;
    void ScrollContactListsToTop() override;
    void SetContactListEntryCount(int entries) override;
    void PageContactLists(int delta) override;
    void SetContactListTitles(const std::string& number, const std::string& description) override;

    CAnswerPopup* Popup() const { return popup_; }
    ContactListColumns* Lists() const { return lists_.get(); }

private:
    std::function<ContactListSnapshot()> snapshot_;
    QPointer<CAnswerPopup> popup_;
    std::unique_ptr<ContactListColumns> lists_;
    QString numberTitle_ = QStringLiteral("DN");
    QString descriptionTitle_ = QStringLiteral("Description");
};
