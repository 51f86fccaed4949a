#pragma once
// The modal Connection Settings dialog: the list of connection profiles on
// the left, the selected profile's server and authentication on the right,
// and below them the tab pages with the rest of the profile. Decisions live in
// ConnectionSettingsModel; this class copies between it and the controls.
#include <QDialog>
#include <QPointer>

#include "ui/dialogs/ConnectionSettingsModel.h"
#include "ui/dialogs/NetSettingsPages.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTabBar;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class CPhoneSettings;
class IConnectionActions;
struct TunnelInfo;

class CSetNetworkPage : public QDialog {
    Q_OBJECT
public:
    // actions may be null: then Reconnect does nothing and codecs are not
    // handed to the engine.
    CSetNetworkPage(CPhoneSettings& settings, IConnectionActions* actions, QWidget* parent = nullptr);
    ~CSetNetworkPage() override;

    // Set before exec() by an opener whose OK must make the selected profile
    // the active one.
    void SetCommit(bool commit) { model_.SetCommit(commit); }

    // The Tunnel page's status line; nothing while another tab is shown. Safe
    // from any thread: off the window's thread it is queued to it.
    void ShowTunnelStatus(const TunnelInfo& info);

    // Controls, for tests.
    QTreeWidget* ProfileList() const { return list_; }
    QLineEdit* Server() const { return server_; }
    QLineEdit* Port() const { return port_; }
    QRadioButton* PhoneSystemMode() const { return modePhone_; }
    QRadioButton* SipServerMode() const { return modeSip_; }
    QLineEdit* Extension() const { return extension_; }
    QLineEdit* Pin() const { return pin_; }
    QLineEdit* Account() const { return account_; }
    QLineEdit* AuthId() const { return authId_; }
    QLineEdit* Password() const { return password_; }
    QTabBar* Tabs() const { return tabs_; }
    CNetPage* CurrentPage() const { return page_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* ApplyButton() const { return apply_; }
    QPushButton* CancelButton() const { return cancel_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* DeleteButton() const { return delete_; }
    const ConnectionSettingsModel& Model() const { return model_; }

    // The context menu's commands.
    void AddProfile();
    void DeleteProfile();
    void RenameProfile();
    // The context menu as it would show now (texts and enabled states).
    QMenu* BuildContextMenu(QWidget* parent);

public slots:
    void accept() override;  // OK, Enter
    void reject() override;  // Escape, the close box

private:
    void ShowProfile();
    // The shown page from the selected profile, with the tunnel status on the Tunnel page.
    void FillPage();
    void ShowPage(int tab);
    void SyncListSelection();
    void UpdateAuthModeControls();
    void FillList();
    ProfileForm Form() const;
    NetPageValues PageValues() const;
    void OnCurrentItemChanged(QTreeWidgetItem* current);
    void OnItemChanged(QTreeWidgetItem* item);
    void OnCancelButton();
    void ShowContextMenu(const QPoint& at);

    CPhoneSettings& settings_;
    IConnectionActions* actions_;
    ConnectionSettingsModel model_;
    bool ready_ = false;
    QTreeWidget* list_;
    QLineEdit* server_;
    QLineEdit* port_;
    QRadioButton* modePhone_;
    QRadioButton* modeSip_;
    QLabel* extensionLabel_;
    QLineEdit* extension_;
    QLabel* pinLabel_;
    QLineEdit* pin_;
    QLabel* accountLabel_;
    QLineEdit* account_;
    QLabel* authIdLabel_;
    QLineEdit* authId_;
    QLabel* passwordLabel_;
    QLineEdit* password_;
    QTabBar* tabs_;
    QWidget* pageHost_;
    QVBoxLayout* pageLayout_;
    QPointer<CNetPage> page_;
    QPushButton* add_;
    QPushButton* delete_;
    QPushButton* ok_;
    QPushButton* apply_;
    QPushButton* cancel_;
};
