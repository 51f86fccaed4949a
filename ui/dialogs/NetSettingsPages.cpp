/*
 * Builds the Qt widgets of the five connection-settings tabs and copies page values to and from
 * them. Each page's Fill takes the shared NetPageValues variant, returns without change when it
 * holds another page's member, and ends by refreshing which controls are enabled. Read packs the
 * controls' current texts and states into the page's own member. Ranges, codec moves and the
 * meaning of the values are left to the NetPageValues functions, and CreateNetPage maps a page
 * kind to its class.
 */
#include "ui/dialogs/NetSettingsPages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>

#include <algorithm>
#include <limits>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/dialogs/DialogText.h"

namespace {

// Accepts up to ten digits and nothing else, so an edit can be empty or hold a number larger than
// an int; the text is passed on as typed and only read as a number when the page is stored.
QLineEdit* NumberEdit(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,10}"), edit));
    edit->setMaximumWidth(90);
    return edit;
}

// The buddy lets the label's ampersand shortcut focus its edit, e.g. Alt+S for "&SIP Port".
QLabel* Label(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

// Null when values holds another page's member, which makes Fill a no-op for it.
template <typename T>
const T* As(const NetPageValues& values) {
    return std::get_if<T>(&values);
}

}  // namespace

// Ports

CNetPortsPage::CNetPortsPage(const CPhoneSettings& settings, QWidget* parent) : CNetPage(parent) {
    // A text comes from DialogText by key, with its English form given alongside.
    auto T = [&](const char* key, const char* english) { return DialogText(settings, key, english); };
    sipPort = NumberEdit(this);
    firstRtpPort = NumberEdit(this);
    lastRtpPort = NumberEdit(this);
    tapiPort = NumberEdit(this);
    auto* form = new QFormLayout(this);
    form->addRow(Label(T("dlg.sett.txt.sipp", "&SIP Port"), sipPort, this), sipPort);
    form->addRow(Label(T("dlg.sett.txt.frtp", "&First RTP Port"), firstRtpPort, this), firstRtpPort);
    form->addRow(Label(T("dlg.sett.txt.lrtp", "&Last RTP Port"), lastRtpPort, this), lastRtpPort);
    form->addRow(Label(T("dlg.sett.txt.tapi", "&TAPI Port"), tapiPort, this), tapiPort);
}

void CNetPortsPage::Fill(const NetPageValues& values) {
    const auto* v = As<PortsPageValues>(values);
    if (!v) return;
    sipPort->setText(ToQ(v->sipPort));
    firstRtpPort->setText(ToQ(v->firstRtpPort));
    lastRtpPort->setText(ToQ(v->lastRtpPort));
    tapiPort->setText(ToQ(v->tapiPort));
}

NetPageValues CNetPortsPage::Read() const {
    return PortsPageValues{ToStd(sipPort->text()), ToStd(firstRtpPort->text()), ToStd(lastRtpPort->text()),
                           ToStd(tapiPort->text())};
}

// General: STUN and the presence transport

CNetStunPage::CNetStunPage(const CPhoneSettings& settings, QWidget* parent) : CNetPage(parent) {
    auto T = [&](const char* key, const char* english) { return DialogText(settings, key, english); };
    setWindowTitle(T("dlg.sett.general.title", "General"));
    // The group title is fixed text, not looked up by key.
    auto* stunGroup = new QGroupBox("STUN", this);
    useStun = new QCheckBox(T("dlg.sett.cb.ustun", "Use STUN - &resolved Public IP address"), stunGroup);
    stunServer = new QLineEdit(stunGroup);
    stunLabel = Label(T("dlg.sett.txt.stun", "STU&N Server"), stunServer, stunGroup);
    auto* stunGrid = new QGridLayout(stunGroup);
    stunGrid->addWidget(useStun, 0, 0, 1, 2);
    stunGrid->addWidget(stunLabel, 1, 0);
    stunGrid->addWidget(stunServer, 1, 1);

    auto* presenceGroup = new QGroupBox(T("dlg.sett.general.presence", "Presence"), this);
    useTcp = new QRadioButton(T("dlg.sett.general.usetcp", "Use TCP"), presenceGroup);
    useUdp = new QRadioButton(T("dlg.sett.general.useudp", "Use UDP"), presenceGroup);
    // The group lets only one of TCP and UDP be checked at a time.
    auto* transports = new QButtonGroup(this);
    transports->addButton(useTcp);
    transports->addButton(useUdp);
    auto* row = new QHBoxLayout(presenceGroup);
    row->addWidget(useTcp);
    row->addWidget(useUdp);
    row->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(stunGroup);
    layout->addWidget(presenceGroup);
    layout->addStretch();
    connect(useStun, &QCheckBox::toggled, this, &CNetStunPage::UpdateEnabling);
}

void CNetStunPage::UpdateEnabling() {
    stunLabel->setEnabled(useStun->isChecked());
    stunServer->setEnabled(useStun->isChecked());
}

void CNetStunPage::Fill(const NetPageValues& values) {
    const auto* v = As<GeneralPageValues>(values);
    if (!v) return;
    stunServer->setText(ToQ(v->stunServer));
    useStun->setChecked(v->useStun);
    useTcp->setChecked(v->useTcp);
    // Both radios are set so that exactly one is checked, even on the first fill, when neither
    // was.
    useUdp->setChecked(!v->useTcp);
    // Needed because setChecked emits toggled only on a change; filling an unchecked box with
    // false would otherwise leave the server field enabled.
    UpdateEnabling();
}

NetPageValues CNetStunPage::Read() const {
    return GeneralPageValues{useStun->isChecked(), ToStd(stunServer->text()), useTcp->isChecked()};
}

// Tunnel

CNetBridgePage::CNetBridgePage(const CPhoneSettings& settings, QWidget* parent) : CNetPage(parent) {
    auto T = [&](const char* key, const char* english) { return DialogText(settings, key, english); };
    useTunnel = new QCheckBox(T("dlg.sett.conmenu.tuntitle", "Use Tunnel to connect to Tevra Phone System"), this);
    host = new QLineEdit(this);
    port = NumberEdit(this);
    remoteHost = new QLineEdit(this);
    remotePort = NumberEdit(this);
    id = NumberEdit(this);
    password = new QLineEdit(this);
    // Password mode only hides the text on screen; Read still returns it in full.
    password->setEchoMode(QLineEdit::Password);
    status = new QLabel(this);
    status->setTextFormat(Qt::PlainText);  // the tunnel service's own words
    status->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status->setMinimumWidth(120);
    reconnect = new QPushButton(T("dlg.sett.conmenu.btn.recon", "Reconnect"), this);

    auto* hostLabel = Label(T("dlg.sett.conmenu.usetunhost", "Use Tunnel of host"), host, this);
    auto* portLabel = Label(T("dlg.sett.conmenu.tunport", "Port"), port, this);
    auto* remoteLabel = Label(T("dlg.sett.conmenu.remoteendtun", "Remote end of Tunnel"), remoteHost, this);
    auto* remotePortLabel = Label(T("dlg.sett.conmenu.tunport", "Port"), remotePort, this);
    idLabel = Label(T("dlg.sett.conmenu.tunid", "ID"), id, this);
    auto* passwordLabel = Label(T("dlg.sett.conmenu.pass", "Tunnel Password"), password, this);
    auto* statusLabel = Label(T("dlg.sett.conmenu.tunstatus", "Tunnel Status"), status, this);
    // The ID is kept in the profile but not offered for editing.
    idLabel->hide();
    // Though hidden, the ID edit still carries the stored ID through Fill and Read, so storing the
    // page keeps it.
    id->hide();

    auto* grid = new QGridLayout(this);
    grid->addWidget(useTunnel, 0, 0, 1, 4);
    grid->addWidget(hostLabel, 1, 0);
    grid->addWidget(host, 1, 1);
    grid->addWidget(portLabel, 1, 2);
    grid->addWidget(port, 1, 3);
    grid->addWidget(remoteLabel, 2, 0);
    grid->addWidget(remoteHost, 2, 1);
    grid->addWidget(remotePortLabel, 2, 2);
    grid->addWidget(remotePort, 2, 3);
    grid->addWidget(idLabel, 3, 0);
    grid->addWidget(id, 3, 1);
    grid->addWidget(passwordLabel, 4, 0);
    grid->addWidget(password, 4, 1);
    grid->addWidget(statusLabel, 5, 0);
    grid->addWidget(status, 5, 1);
    grid->addWidget(reconnect, 5, 2, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(6, 1);

    // Every tunnel control except the checkbox itself follows its state, including the hidden ID
    // and the Reconnect button.
    dependents_ = {hostLabel, host, portLabel, port, remoteLabel, remoteHost, remotePortLabel, remotePort,
                   idLabel, id, passwordLabel, password, statusLabel, status, reconnect};
    connect(useTunnel, &QCheckBox::toggled, this, &CNetBridgePage::UpdateEnabling);
    // Reconnect sends what the controls hold now, not the profile's stored values.
    connect(reconnect, &QPushButton::clicked, this, [this] {
        const NetPageValues values = Read();
        if (const auto* v = As<TunnelPageValues>(values)) emit reconnectRequested(*v);
    });
}

void CNetBridgePage::UpdateEnabling() {
    // Disabled controls keep their texts, so Read still returns them with the tunnel off.
    for (QWidget* w : dependents_) w->setEnabled(useTunnel->isChecked());
}

void CNetBridgePage::SetStatusText(const QString& text) { status->setText(text); }

void CNetBridgePage::Fill(const NetPageValues& values) {
    const auto* v = As<TunnelPageValues>(values);
    if (!v) return;
    useTunnel->setChecked(v->useTunnel);
    host->setText(ToQ(v->host));
    port->setText(ToQ(v->port));
    id->setText(ToQ(v->id));
    remotePort->setText(ToQ(v->remotePort));
    remoteHost->setText(ToQ(v->remoteHost));
    password->setText(ToQ(v->password));
    UpdateEnabling();
}

NetPageValues CNetBridgePage::Read() const {
    return TunnelPageValues{useTunnel->isChecked(),     ToStd(host->text()), ToStd(port->text()),
                            ToStd(remoteHost->text()), ToStd(remotePort->text()), ToStd(id->text()),
                            ToStd(password->text())};
}

// DTMF

namespace {

// The payload edit takes any number typed, as it is; its arrows step within
// the dynamic payload range 96-127 and are always usable.
class PayloadSpinBox : public QSpinBox {
public:
    explicit PayloadSpinBox(QWidget* parent) : QSpinBox(parent) {
        // The edit accepts any value from 0 to the int maximum, so a stored payload outside 96 to
        // 127 still shows as it is.
        setRange(0, std::numeric_limits<int>::max());
    }
    void stepBy(int steps) override {
        // An arrow press lands inside 96 to 127: from 0, one step up gives 96, and from 200, one
        // step down gives 127.
        setValue(std::clamp(value() + steps * singleStep(), kDtmfPayloadMin, kDtmfPayloadMax));
    }

protected:
    // Both arrows stay enabled even at a range end, because stepBy decides where the value lands.
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
};

}  // namespace

CNetDtmfPage::CNetDtmfPage(const CPhoneSettings& settings, QWidget* parent) : CNetPage(parent) {
    auto T = [&](const char* key, const char* english) { return DialogText(settings, key, english); };
    rfc2833 = new QCheckBox(T("dlg.sett.dtmf.supp.rf", "Support RFC 2833 DTMF"), this);
    payload = new PayloadSpinBox(this);
    payloadLabel = Label(T("dlg.sett.dtmf.supp.pload", "Payload number for RFC 2833 DTMF"), payload, this);
    inBand = new QCheckBox(T("dlg.sett.dtmf.supp.inb", "Support INBAND DTMF"), this);
    sipInfo = new QCheckBox(T("dlg.sett.dtmf.supp.sip", "Support SIPINFO DTMF"), this);
    // Disabled until Fill runs UpdateEnabling, which matches the unchecked RFC 2833 box of a new
    // page.
    payloadLabel->setEnabled(false);
    payload->setEnabled(false);

    auto* grid = new QGridLayout(this);
    grid->addWidget(rfc2833, 0, 0, 1, 3);
    // The spacer indents the payload row under the checkbox.
    grid->addItem(new QSpacerItem(20, 1), 1, 0);
    grid->addWidget(payloadLabel, 1, 1);
    grid->addWidget(payload, 1, 2);
    grid->addWidget(inBand, 2, 0, 1, 3);
    grid->addWidget(sipInfo, 3, 0, 1, 3);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(4, 1);
    connect(rfc2833, &QCheckBox::toggled, this, &CNetDtmfPage::UpdateEnabling);
}

void CNetDtmfPage::UpdateEnabling() {
    payloadLabel->setEnabled(rfc2833->isChecked());
    payload->setEnabled(rfc2833->isChecked());
}

void CNetDtmfPage::Fill(const NetPageValues& values) {
    const auto* v = As<DtmfPageValues>(values);
    if (!v) return;
    rfc2833->setChecked(v->rfc2833);
    inBand->setChecked(v->inBand);
    sipInfo->setChecked(v->sipInfo);
    // Shown as stored, also outside the dynamic range.
    payload->setValue(ReadDecimal(v->payload));
    UpdateEnabling();
}

NetPageValues CNetDtmfPage::Read() const {
    // Unlike the other pages' numbers, the payload comes back as the spin box's number turned into
    // text, not as the typed text.
    return DtmfPageValues{rfc2833->isChecked(), std::to_string(payload->value()), inBand->isChecked(),
                          sipInfo->isChecked()};
}

// Codecs

CNetCodecsPage::CNetCodecsPage(const CPhoneSettings& settings, QWidget* parent) : CNetPage(parent) {
    auto T = [&](const char* key, const char* english) { return DialogText(settings, key, english); };
    list = new QListWidget(this);
    up = new QPushButton(T("dlg.sett.codecs.upbtn", "Up"), this);
    down = new QPushButton(T("dlg.sett.codecs.dnbtn", "Down"), this);
    auto* grid = new QGridLayout(this);
    grid->addWidget(Label("Codecs", list, this), 0, 0);
    grid->addWidget(list, 1, 0, 3, 1);
    grid->addWidget(up, 1, 1);
    grid->addWidget(down, 2, 1);
    grid->setRowStretch(3, 1);
    connect(up, &QPushButton::clicked, this, [this] { Move(-1); });
    connect(down, &QPushButton::clicked, this, [this] { Move(+1); });
    // Both signals refresh the buttons, so clearing the selection while a current row remains also
    // disables them.
    connect(list, &QListWidget::currentRowChanged, this, &CNetCodecsPage::UpdateButtons);
    connect(list, &QListWidget::itemSelectionChanged, this, &CNetCodecsPage::UpdateButtons);
    // Run once while the list is still empty, so both buttons start disabled.
    UpdateButtons();
}

void CNetCodecsPage::Fill(const NetPageValues& values) {
    const auto* v = As<CodecsPageValues>(values);
    if (!v) return;
    // Clearing also drops the selection, so the rebuilt list starts with nothing selected.
    list->clear();
    for (const std::string& name : v->codecs) list->addItem(ToQ(name));
    UpdateButtons();
}

NetPageValues CNetCodecsPage::Read() const {
    CodecsPageValues v;
    for (int i = 0; i < list->count(); ++i) v.codecs.push_back(ToStd(list->item(i)->text()));
    return v;
}

void CNetCodecsPage::Move(int delta) {
    // The move works on a copy read from the list; the list is then refilled whole and the moved
    // row selected again.
    auto values = std::get<CodecsPageValues>(Read());
    // With no selected item, -1 is passed even if a current row remains, and MoveCodec returns it
    // unchanged.
    int now = MoveCodec(values.codecs, list->selectedItems().isEmpty() ? -1 : list->currentRow(), delta);
    Fill(values);
    // Setting the current row selects it again, e.g. moving row 2 up selects row 1; a -1 leaves
    // nothing selected.
    list->setCurrentRow(now);
    // Called again because Fill refreshed the buttons while nothing was selected.
    UpdateButtons();
}

void CNetCodecsPage::UpdateButtons() {
    // A current row without a selected item counts as none.
    const int selected = list->selectedItems().isEmpty() ? -1 : list->currentRow();
    up->setEnabled(CanMoveCodecUp(selected));
    down->setEnabled(CanMoveCodecDown(selected, list->count()));
}

CNetPage* CreateNetPage(NetPage type, const CPhoneSettings& settings, QWidget* parent) {
    switch (type) {
        case NetPage::Ports:
            return new CNetPortsPage(settings, parent);
        case NetPage::General:
            return new CNetStunPage(settings, parent);
        case NetPage::Tunnel:
            return new CNetBridgePage(settings, parent);
        case NetPage::Dtmf:
            return new CNetDtmfPage(settings, parent);
        case NetPage::Codecs:
            return new CNetCodecsPage(settings, parent);
    }
    // Reached only for a value outside the five pages; the caller then gets null.
    return nullptr;
}
