#pragma once
// The modal login dialog: the connection profile, the phone system's address,
// the extension and voice-mail PIN, and headset or desk-phone mode. OK writes
// them into the active profile and the phone mode (and Phone.ini unless
// several instances run); the opener then logs in from the active profile.
#include <QDialog>

#include <functional>

#include "ui/dialogs/LoginModel.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class CPhoneSettings;
class CSetNetworkPage;
class IConnectionActions;

class CLoginDlg : public QDialog {
    Q_OBJECT
public:
    // actions: handed to the Connection Settings dialog of the Settings
    // button; may be null.
    CLoginDlg(CPhoneSettings& settings, IConnectionActions* actions, bool multiInstance, QWidget* parent = nullptr);

    // Controls, for tests.
    QComboBox* Connections() const { return connections_; }
    QLineEdit* Server() const { return server_; }
    QLineEdit* Port() const { return port_; }
    QLineEdit* Extension() const { return extension_; }
    QLineEdit* Pin() const { return pin_; }
    QRadioButton* DeskPhone() const { return deskPhone_; }
    QRadioButton* Headset() const { return headset_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* SettingsButton() const { return settingsButton_; }

    // Told of the Connection Settings dialog the Settings button opens, and
    // told null once it has closed, so its opener can pass it the tunnel's status.
    void SetNetworkPageWatcher(std::function<void(CSetNetworkPage*)> watcher) { networkWatcher_ = std::move(watcher); }

public slots:
    void accept() override;

private:
    void Fill();
    LoginForm Form() const;
    void UpdateOk();
    void OpenSettings();

    CPhoneSettings& settings_;
    IConnectionActions* actions_;
    LoginModel model_;
    QComboBox* connections_;
    QLabel* serverLabel_;
    QLineEdit* server_;
    QLineEdit* port_;
    QLabel* extensionLabel_;
    QLineEdit* extension_;
    QLabel* pinLabel_;
    QLineEdit* pin_;
    QRadioButton* deskPhone_;
    QRadioButton* headset_;
    QPushButton* settingsButton_;
    QPushButton* ok_;
    QPushButton* cancel_;
    bool filling_ = false;
    std::function<void(CSetNetworkPage*)> networkWatcher_;
};
