/*
 * Declares the widget side of the connection settings: an abstract CNetPage with Type, Fill and
 * Read, and one subclass per NetPage value, each holding its controls as public pointers parented
 * to the page. A page is filled with FillNetPage's values, and what its Read returns suits
 * StoreNetPage. Only the tunnel page adds a signal, for Reconnect, and a setter for its status
 * line.
 */
#pragma once
// The tab pages of the Connection Settings dialog. Each shows one profile's
// page values (NetPageValues.h) and reads them back; the dialog creates the
// page of the selected tab and destroys it when the tab changes.
#include <QWidget>

#include "ui/dialogs/NetPageValues.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class CPhoneSettings;

class CNetPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Tells which member of NetPageValues this page fills and reads.
    virtual NetPage Type() const = 0;
    // Values of another page leave the controls as they are.
    virtual void Fill(const NetPageValues& values) = 0;
    // Returns this page's own member, never std::monostate.
    virtual NetPageValues Read() const = 0;
};

class CNetPortsPage : public CNetPage {
    Q_OBJECT
public:
    CNetPortsPage(const CPhoneSettings& settings, QWidget* parent);
    NetPage Type() const override { return NetPage::Ports; }
    void Fill(const NetPageValues& values) override;
    NetPageValues Read() const override;

    QLineEdit* sipPort;
    QLineEdit* firstRtpPort;
    QLineEdit* lastRtpPort;
    QLineEdit* tapiPort;
};

class CNetStunPage : public CNetPage {
    Q_OBJECT
public:
    CNetStunPage(const CPhoneSettings& settings, QWidget* parent);
    NetPage Type() const override { return NetPage::General; }
    void Fill(const NetPageValues& values) override;
    NetPageValues Read() const override;

    QCheckBox* useStun;
    QLabel* stunLabel;
    QLineEdit* stunServer;
    QRadioButton* useTcp;
    QRadioButton* useUdp;

private:
    void UpdateEnabling();
};

class CNetBridgePage : public CNetPage {
    Q_OBJECT
public:
    CNetBridgePage(const CPhoneSettings& settings, QWidget* parent);
    NetPage Type() const override { return NetPage::Tunnel; }
    void Fill(const NetPageValues& values) override;
    NetPageValues Read() const override;
    // Shown as plain text, not as markup.
    void SetStatusText(const QString& text);

    QCheckBox* useTunnel;
    QLineEdit* host;
    QLineEdit* port;
    QLineEdit* remoteHost;
    QLineEdit* remotePort;
    // Kept hidden; the ID edit still carries the stored value through Fill and Read.
    QLabel* idLabel;
    QLineEdit* id;
    QLineEdit* password;
    QLabel* status;
    QPushButton* reconnect;

signals:
    // Carries the values as shown when Reconnect is pressed, in the form ReconnectValues takes.
    void reconnectRequested(const TunnelPageValues& values);

private:
    void UpdateEnabling();
    // Every tunnel control that the checkbox enables or disables, labels and Reconnect included.
    QList<QWidget*> dependents_;
};

class CNetDtmfPage : public CNetPage {
    Q_OBJECT
public:
    CNetDtmfPage(const CPhoneSettings& settings, QWidget* parent);
    NetPage Type() const override { return NetPage::Dtmf; }
    void Fill(const NetPageValues& values) override;
    NetPageValues Read() const override;

    QCheckBox* rfc2833;
    QLabel* payloadLabel;
    // Holds a PayloadSpinBox, declared as QSpinBox; its arrows step within 96 to 127.
    QSpinBox* payload;
    QCheckBox* inBand;
    QCheckBox* sipInfo;

private:
    void UpdateEnabling();
};

class CNetCodecsPage : public CNetPage {
    Q_OBJECT
public:
    CNetCodecsPage(const CPhoneSettings& settings, QWidget* parent);
    NetPage Type() const override { return NetPage::Codecs; }
    void Fill(const NetPageValues& values) override;
    NetPageValues Read() const override;

    QListWidget* list;
    QPushButton* up;
    QPushButton* down;

private:
    // delta -1 moves the selected codec up, +1 moves it down.
    void Move(int delta);
    void UpdateButtons();
};

// The page of a tab, as a child of parent.
CNetPage* CreateNetPage(NetPage type, const CPhoneSettings& settings, QWidget* parent);
