/*
 * The Connection Settings dialog: a profile list, the selected profile's server and authentication
 * fields, and a tab bar whose single hosted page is built by CreateNetPage. The model holds the
 * profiles being edited. The dialog hands it the shown form and page values on selection, tab,
 * add, apply and OK, and ShowProfile reads them back. ready_ is cleared whenever code changes the
 * list, so list signals act only on user edits. Tunnel status may arrive from any thread and is
 * moved onto the dialog's thread.
 */
#include "ui/dialogs/CSetNetworkPage.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTabBar>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <initializer_list>

#include "app/PhoneSettings.h"
#include "ui/dialogs/ConnectionActions.h"
#include "ui/dialogs/DialogText.h"
#include "ui/dialogs/NetSettingsPages.h"

CSetNetworkPage::CSetNetworkPage(CPhoneSettings& settings, IConnectionActions* actions, QWidget* parent)
    : QDialog(parent), settings_(settings), actions_(actions), model_(settings, actions) {
    auto T = [&](const char* key, const char* english) { return DialogText(settings_, key, english); };
    // Begin is called before any control is filled from the model.
    model_.Begin();
    setWindowTitle(T("dlg.sett.title", "Connection Settings"));

    list_ = new QTreeWidget(this);
    list_->setColumnCount(1);
    list_->setHeaderLabels({T("dlg.sett.list.pr_name", "Connection Name")});
    list_->setRootIsDecorated(false);
    list_->setColumnWidth(0, 120);
    list_->setFixedWidth(170);
    // Names open for editing only by the edit key or the context menu's Rename, never by a click.
    list_->setEditTriggers(QAbstractItemView::EditKeyPressed);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);

    auto* serverGroup = new QGroupBox(T("dlg.sett.gr.srv", "Tevra Phone System / SIP server"), this);
    server_ = new QLineEdit(serverGroup);
    port_ = new QLineEdit(serverGroup);
    port_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,10}"), port_));
    port_->setMaximumWidth(70);
    auto* serverLabel = new QLabel(T("dlg.sett.txt.srv", "IP or F&QDN"), serverGroup);
    serverLabel->setBuddy(server_);
    auto* serverRow = new QHBoxLayout(serverGroup);
    serverRow->addWidget(serverLabel);
    serverRow->addWidget(server_, 1);
    serverRow->addWidget(port_);

    auto* authGroup = new QGroupBox(T("dlg.sett.gr.auth", "Authentication"), this);
    modePhone_ = new QRadioButton(T("dlg.sett.rb.mod1", "Tevra &Phone system"), authGroup);
    modeSip_ = new QRadioButton(T("dlg.sett.rb.mod2", "S&IP server / VoIP provider"), authGroup);
    auto* modes = new QButtonGroup(this);
    modes->addButton(modePhone_);
    modes->addButton(modeSip_);
    // Makes one line edit with its buddy label, returning the edit and handing the label back
    // through the reference. Secret fields are masked.
    auto edit = [&](QLabel*& label, const QString& text, bool secret) {
        auto* e = new QLineEdit(authGroup);
        if (secret) e->setEchoMode(QLineEdit::Password);
        label = new QLabel(text, authGroup);
        label->setBuddy(e);
        return e;
    };
    extension_ = edit(extensionLabel_, T("dlg.sett.txt.ext", "E&xtension"), false);
    pin_ = edit(pinLabel_, T("dlg.sett.txt.pin", "&Pin"), true);
    account_ = edit(accountLabel_, T("dlg.sett.txt.acc", "Acc&ount"), false);
    authId_ = edit(authIdLabel_, T("dlg.sett.txt.aid", "A&uth ID"), false);
    password_ = edit(passwordLabel_, T("dlg.sett.txt.pwd", "Pass&word"), true);
    auto* authGrid = new QGridLayout(authGroup);
    authGrid->addWidget(modePhone_, 0, 0, 1, 2);
    authGrid->addWidget(extensionLabel_, 1, 0);
    authGrid->addWidget(extension_, 1, 1);
    authGrid->addWidget(pinLabel_, 2, 0);
    authGrid->addWidget(pin_, 2, 1);
    authGrid->addWidget(modeSip_, 0, 2, 1, 2);
    authGrid->addWidget(accountLabel_, 1, 2);
    authGrid->addWidget(account_, 1, 3);
    authGrid->addWidget(authIdLabel_, 2, 2);
    authGrid->addWidget(authId_, 2, 3);
    authGrid->addWidget(passwordLabel_, 3, 2);
    authGrid->addWidget(password_, 3, 3);
    authGrid->setColumnStretch(1, 1);
    authGrid->setColumnStretch(3, 1);

    tabs_ = new QTabBar(this);
    tabs_->setExpanding(false);
    // The tab order must match the NetPage values, because ShowPage casts the tab index straight
    // to NetPage.
    tabs_->addTab(T("dlg.sett.txt.ports", "Ports"));
    tabs_->addTab(T("dlg.sett.txt.general", "General"));
    tabs_->addTab(T("dlg.sett.txt.tunnel", "Tunnel"));
    tabs_->addTab("DTMF");
    tabs_->addTab("Codecs");
    pageHost_ = new QFrame(this);
    static_cast<QFrame*>(pageHost_)->setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    pageHost_->setMinimumHeight(190);
    pageLayout_ = new QVBoxLayout(pageHost_);
    pageLayout_->setContentsMargins(6, 6, 6, 6);

    add_ = new QPushButton(T("dlg.sett.btn.add", "&Add Connection"), this);
    delete_ = new QPushButton(T("dlg.sett.btn.rem", "&Delete Connection"), this);
    ok_ = new QPushButton(T("dlg.sett.btn.ok", "&OK"), this);
    apply_ = new QPushButton(T("dlg.sett.btn.apply", "A&pply"), this);
    cancel_ = new QPushButton(T("dlg.sett.btn.cancel", "&Cancel"), this);
    ok_->setDefault(true);

    auto* right = new QVBoxLayout;
    right->addWidget(serverGroup);
    right->addWidget(authGroup);
    right->addWidget(tabs_);
    right->setSpacing(4);
    right->addWidget(pageHost_, 1);
    auto* left = new QVBoxLayout;
    left->addWidget(list_, 1);
    left->addWidget(add_);
    left->addWidget(delete_);
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addLayout(right, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(apply_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
    resize(640, 520);

    // The list is filled before ready_ is set and before its signals are connected, so the first
    // items start no selection handling.
    FillList();
    ready_ = true;
    connect(list_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnCurrentItemChanged(current); });
    connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) { OnItemChanged(item); });
    connect(list_, &QWidget::customContextMenuRequested, this, &CSetNetworkPage::ShowContextMenu);
    connect(modePhone_, &QRadioButton::toggled, this, &CSetNetworkPage::UpdateAuthModeControls);
    connect(tabs_, &QTabBar::currentChanged, this, &CSetNetworkPage::ShowPage);
    connect(add_, &QPushButton::clicked, this, &CSetNetworkPage::AddProfile);
    connect(delete_, &QPushButton::clicked, this, &CSetNetworkPage::DeleteProfile);
    connect(ok_, &QPushButton::clicked, this, &CSetNetworkPage::accept);
    // Apply gives the model the shown form and page values without closing.
    connect(apply_, &QPushButton::clicked, this, [this] { model_.Apply(Form(), PageValues()); });
    connect(cancel_, &QPushButton::clicked, this, &CSetNetworkPage::OnCancelButton);

    // The tab bar was already on tab 0 before its signal was connected, so the first page is built
    // here by hand. ShowProfile then fills the fields and that page, and the list selection
    // follows the model without starting a switch.
    ShowPage(0);
    ShowProfile();
    SyncListSelection();
}

CSetNetworkPage::~CSetNetworkPage() = default;

void CSetNetworkPage::FillList() {
    // Restores ready_ to its earlier value rather than setting it, so this works both during
    // construction and afterwards.
    const bool wasReady = ready_;
    ready_ = false;
    list_->clear();
    for (const std::string& name : model_.Names()) {
        auto* item = new QTreeWidgetItem(list_, QStringList{ToQ(name)});
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    ready_ = wasReady;
}

ProfileForm CSetNetworkPage::Form() const {
    ProfileForm form;
    form.server = ToStd(server_->text());
    form.port = ToStd(port_->text());
    form.phoneSystem = modePhone_->isChecked();
    form.extension = ToStd(extension_->text());
    form.pin = ToStd(pin_->text());
    form.account = ToStd(account_->text());
    form.authId = ToStd(authId_->text());
    form.password = ToStd(password_->text());
    return form;
}

// With no hosted page, the values are default-constructed.
NetPageValues CSetNetworkPage::PageValues() const { return page_ ? page_->Read() : NetPageValues{}; }

void CSetNetworkPage::ShowProfile() {
    ok_->setEnabled(model_.OkEnabled());
    delete_->setEnabled(model_.DeleteEnabled());
    tabs_->setEnabled(model_.TabsEnabled());
    pageHost_->setEnabled(model_.TabsEnabled());
    const ProfileForm form = model_.ShownForm();
    server_->setText(ToQ(form.server));
    port_->setText(ToQ(form.port));
    modePhone_->setChecked(form.phoneSystem);
    modeSip_->setChecked(!form.phoneSystem);
    extension_->setText(ToQ(form.extension));
    pin_->setText(ToQ(form.pin));
    account_->setText(ToQ(form.account));
    authId_->setText(ToQ(form.authId));
    password_->setText(ToQ(form.password));
    // Setting the radio buttons may already have run this through toggled. The explicit call
    // covers the case where the check state did not change.
    UpdateAuthModeControls();
    // Only the hosted page is refilled; any other page is filled from the model when its tab is
    // chosen.
    if (page_) FillPage();
}

void CSetNetworkPage::FillPage() {
    page_->Fill(model_.FillPage(page_->Type()));
    if (actions_ && page_->Type() == NetPage::Tunnel) ShowTunnelStatus(actions_->GetTunnelInfo());
}

void CSetNetworkPage::UpdateAuthModeControls() {
    const bool phone = modePhone_->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{extensionLabel_, extension_, pinLabel_, pin_}) w->setEnabled(phone);
    for (QWidget* w : std::initializer_list<QWidget*>{accountLabel_, account_, authIdLabel_, authId_, passwordLabel_,
                                                      password_}) {
        w->setEnabled(!phone);
    }
}

void CSetNetworkPage::ShowPage(int tab) {
    // Ignores -1, which the tab bar reports when it has no current tab, and any index past the
    // known pages.
    if (tab < 0 || tab >= kNetPageCount) return;
    if (page_) {
        // The old page's values go to the model before it is deleted, so switching tabs keeps its
        // edits.
        model_.StorePage(page_->Read());
        delete page_;
    }
    const auto type = static_cast<NetPage>(tab);
    page_ = CreateNetPage(type, settings_, pageHost_);
    pageLayout_->addWidget(page_);
    // A bridge page's reconnect request reaches actions only when actions is present and
    // ReconnectValues accepts the texts.
    if (auto* bridge = qobject_cast<CNetBridgePage*>(page_)) {
        connect(bridge, &CNetBridgePage::reconnectRequested, this, [this](const TunnelPageValues& values) {
            if (!actions_) return;
            // The page's texts as shown, not yet stored; a refused text is logged.
            if (auto checked = ReconnectValues(values)) actions_->ReconnectTunnel(*checked);
        });
    }
    page_->show();
    FillPage();
}

void CSetNetworkPage::SyncListSelection() {
    // Cleared so that setting the current item does not run OnCurrentItemChanged and select again
    // through the model.
    ready_ = false;
    const int row = model_.Selection();
    list_->clearSelection();
    // A model selection outside the list, such as -1, leaves no current item.
    if (row >= 0 && row < list_->topLevelItemCount()) {
        QTreeWidgetItem* item = list_->topLevelItem(row);
        list_->setCurrentItem(item);
        item->setSelected(true);
    } else {
        list_->setCurrentItem(nullptr);
    }
    ready_ = true;
}

void CSetNetworkPage::OnCurrentItemChanged(QTreeWidgetItem* current) {
    if (!ready_ || !current) return;
    const int row = list_->indexOfTopLevelItem(current);
    // Re-selecting the shown row does nothing. Otherwise the model gets the new row along with the
    // form and page values shown so far.
    if (row < 0 || row == model_.Selection()) return;
    model_.Select(row, Form(), PageValues());
    ShowProfile();
}

void CSetNetworkPage::OnItemChanged(QTreeWidgetItem* item) {
    if (!ready_) return;
    const int row = list_->indexOfTopLevelItem(item);
    const std::vector<std::string> names = model_.Names();
    if (row < 0 || static_cast<size_t>(row) >= names.size()) return;
    const std::string typed = ToStd(item->text(0));
    if (typed == names[static_cast<size_t>(row)]) return;
    // A refused name is put back. ready_ is cleared so that the setText does not re-enter this
    // handler.
    if (!model_.Rename(row, typed)) {
        ready_ = false;
        item->setText(0, ToQ(names[static_cast<size_t>(row)]));
        ready_ = true;
    }
}

void CSetNetworkPage::AddProfile() {
    // The model gets the shown values and returns the new profile's index. Its row is appended
    // under the name at that index, and the selection then follows the model.
    const int index = model_.Add(Form(), PageValues());
    ShowProfile();
    ready_ = false;
    auto* item = new QTreeWidgetItem(list_, QStringList{ToQ(model_.Names()[static_cast<size_t>(index)])});
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    ready_ = true;
    SyncListSelection();
}

void CSetNetworkPage::DeleteProfile() {
    // Does nothing here with fewer than two profiles.
    if (model_.Count() < 2) return;
    ready_ = false;
    // The row is read before Delete, which may move the selection, and that row's item is what
    // gets removed.
    const int row = model_.Selection();
    if (!model_.Delete()) {
        ready_ = true;
        return;
    }
    delete list_->takeTopLevelItem(row);
    ready_ = true;
    SyncListSelection();
    ShowProfile();
}

void CSetNetworkPage::RenameProfile() {
    const int row = model_.Selection();
    if (row < 0 || row >= list_->topLevelItemCount()) return;
    // editItem opens the editor whatever the list's edit triggers are; the new name arrives
    // through OnItemChanged.
    list_->editItem(list_->topLevelItem(row), 0);
}

QMenu* CSetNetworkPage::BuildContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    QAction* add = menu->addAction(DialogText(settings_, "dlg.sett.conmenu.addconx", "Add Connection"));
    QAction* remove = menu->addAction(DialogText(settings_, "dlg.sett.conmenu.delconx", "Delete Connection"));
    QAction* rename = menu->addAction(DialogText(settings_, "dlg.sett.conmenu.renconx", "Rename Connection"));
    // Delete and Rename need a selected profile.
    remove->setEnabled(model_.Selection() != -1);
    rename->setEnabled(model_.Selection() != -1);
    connect(add, &QAction::triggered, this, &CSetNetworkPage::AddProfile);
    connect(remove, &QAction::triggered, this, &CSetNetworkPage::DeleteProfile);
    connect(rename, &QAction::triggered, this, &CSetNetworkPage::RenameProfile);
    return menu;
}

void CSetNetworkPage::ShowContextMenu(const QPoint& at) {
    QMenu* menu = BuildContextMenu(this);
    // A new menu is built for each request and deleted when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The position comes in viewport coordinates, as an item view reports it.
    menu->popup(list_->viewport()->mapToGlobal(at));
}

void CSetNetworkPage::ShowTunnelStatus(const TunnelInfo& info) {
    // May be called from any thread. Such a call is queued onto the dialog's thread with a copy of
    // info, since widgets may be touched only there.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, info] { ShowTunnelStatus(info); }, Qt::QueuedConnection);
        return;
    }
    auto* bridge = qobject_cast<CNetBridgePage*>(page_);
    // Status is dropped unless the hosted page is a bridge page.
    if (!bridge) return;
    const KeyedText text = TunnelStatusText(info);
    bridge->SetStatusText(DialogText(settings_, text.key, text.english));
}

void CSetNetworkPage::accept() {
    // Enter and the OK button both land here, so the model's OK rule holds for both.
    if (!model_.OkEnabled()) return;
    model_.Ok(Form(), PageValues());
    QDialog::accept();
}

// Without the model's consent, the dialog stays open.
void CSetNetworkPage::reject() {
    // Escape and the close box keep what was stored in memory.
    if (model_.EscapeCloses()) QDialog::reject();
}

void CSetNetworkPage::OnCancelButton() {
    // Cancel on the model is called only from this button, which closes whatever EscapeCloses
    // says.
    model_.Cancel();
    QDialog::reject();
}
