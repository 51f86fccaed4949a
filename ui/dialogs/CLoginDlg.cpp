/*
 * Keeps the login dialog's logic in LoginModel. Fill copies the model's view into the controls,
 * Form reads the controls back, UpdateOk asks the model whether OK is allowed, and accept hands
 * the form to the model. The filling_ flag mutes control signals while Fill writes. Without it,
 * programmatic changes would switch profiles or judge OK on half-written fields.
 */
#include "ui/dialogs/CLoginDlg.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <initializer_list>

#include "app/PhoneSettings.h"
#include "ui/dialogs/CSetNetworkPage.h"
#include "ui/dialogs/DialogText.h"

CLoginDlg::CLoginDlg(CPhoneSettings& settings, IConnectionActions* actions, bool multiInstance, QWidget* parent)
    : QDialog(parent), settings_(settings), actions_(actions), model_(settings, multiInstance) {
    auto T = [&](const char* key, const char* english) { return DialogText(settings_, key, english); };
    setWindowTitle(T("dlg.login.title", "Login to Tevra Phone System"));

    auto* group = new QGroupBox(T("dlg.login.gr.par", "Login Parameters"), this);
    auto* grid = new QGridLayout(group);
    auto* connectionLabel = new QLabel(T("dlg.login.conn", "C&onnection"), group);
    connections_ = new QComboBox(group);
    connections_->setMaxVisibleItems(15);
    connectionLabel->setBuddy(connections_);
    serverLabel_ = new QLabel(T("dlg.login.txt.srv", "Tevra PhoneSystem &Server"), group);
    server_ = new QLineEdit(group);
    port_ = new QLineEdit(group);
    // Digits only, up to ten. An empty port passes, and the validator does not check the range.
    port_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,10}"), port_));
    port_->setMaximumWidth(70);
    serverLabel_->setBuddy(server_);
    extensionLabel_ = new QLabel(T("dlg.login.txt.ext", "My E&xtension Number"), group);
    extension_ = new QLineEdit(group);
    extensionLabel_->setBuddy(extension_);
    pinLabel_ = new QLabel(T("dlg.login.txt.pin", "My VoiceMail &PIN Number"), group);
    pin_ = new QLineEdit(group);
    pin_->setEchoMode(QLineEdit::Password);
    pinLabel_->setBuddy(pin_);
    auto* modeLabel = new QLabel(T("dlg.login.gr.mode", "Mode"), group);
    deskPhone_ = new QRadioButton(T("dlg.login.txt.dphone", "&Desk phone"), group);
    headset_ = new QRadioButton(T("dlg.login.txt.sphone", "&Headset"), group);
    // The dialog-owned group makes the two mode buttons exclusive.
    auto* modes = new QButtonGroup(this);
    modes->addButton(deskPhone_);
    modes->addButton(headset_);

    grid->addWidget(connectionLabel, 0, 0);
    grid->addWidget(connections_, 0, 1, 1, 2);
    grid->addWidget(serverLabel_, 1, 0);
    grid->addWidget(server_, 1, 1);
    grid->addWidget(port_, 1, 2);
    grid->addWidget(extensionLabel_, 2, 0);
    grid->addWidget(extension_, 2, 1, 1, 2);
    grid->addWidget(pinLabel_, 3, 0);
    grid->addWidget(pin_, 3, 1, 1, 2);
    auto* modeRow = new QHBoxLayout;
    modeRow->addWidget(deskPhone_);
    modeRow->addWidget(headset_);
    modeRow->addStretch();
    grid->addWidget(modeLabel, 4, 0);
    grid->addLayout(modeRow, 4, 1, 1, 2);
    grid->setColumnStretch(1, 1);

    settingsButton_ = new QPushButton(T("dlg.login.sett", "Se&ttings..."), this);
    ok_ = new QPushButton(T("dlg.login.btn.ok", "&OK"), this);
    cancel_ = new QPushButton(T("dlg.login.btn.cncl", "&Cancel"), this);
    ok_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(settingsButton_);
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);
    setMinimumWidth(430);

    connect(ok_, &QPushButton::clicked, this, &CLoginDlg::accept);
    connect(cancel_, &QPushButton::clicked, this, &CLoginDlg::reject);
    connect(settingsButton_, &QPushButton::clicked, this, &CLoginDlg::OpenSettings);
    // Edits to the server, extension and PIN re-evaluate OK.
    for (QLineEdit* edit : {server_, extension_, pin_}) connect(edit, &QLineEdit::textChanged, this, &CLoginDlg::UpdateOk);
    // A profile switch tells the model, then refills every field from the chosen profile. The
    // guard ignores the index changes that Fill itself causes by clearing and refilling the list.
    connect(connections_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (filling_) return;
        model_.ChooseConnection(index);
        Fill();
    });
    Fill();
}

void CLoginDlg::Fill() {
    // Raised for the whole refill, because clearing the combo box and setting texts emit signals
    // that would otherwise reach the model mid-way.
    filling_ = true;
    const LoginView view = model_.Fill();
    server_->setText(ToQ(view.form.server));
    port_->setText(ToQ(view.form.port));
    extension_->setText(ToQ(view.form.extension));
    pin_->setText(ToQ(view.form.pin));
    headset_->setChecked(view.form.headset);
    deskPhone_->setChecked(!view.form.headset);
    connections_->clear();
    for (const std::string& name : view.connections) connections_->addItem(ToQ(name));
    connections_->setCurrentIndex(view.selected);
    // Labels are disabled along with their fields. The connection list and mode buttons stay
    // usable.
    for (QWidget* w : std::initializer_list<QWidget*>{server_, port_, extension_, pin_, serverLabel_, extensionLabel_,
                                                      pinLabel_}) {
        w->setEnabled(view.fieldsEnabled);
    }
    filling_ = false;
    // OK is judged once, after every field holds the new values.
    UpdateOk();
}

// Headset mode is read from its button; desk phone is implied by that button being unchecked.
LoginForm CLoginDlg::Form() const {
    LoginForm form;
    form.server = ToStd(server_->text());
    form.port = ToStd(port_->text());
    form.extension = ToStd(extension_->text());
    form.pin = ToStd(pin_->text());
    form.headset = headset_->isChecked();
    return form;
}

void CLoginDlg::UpdateOk() {
    // Skipped while filling; Fill calls it once at the end.
    if (!filling_) ok_->setEnabled(model_.OkEnabled(Form()));
}

void CLoginDlg::OpenSettings() {
    // The watcher is told of the dialog before it runs and told null after it closes. Fill then
    // reloads the form, since the profiles may have changed.
    CSetNetworkPage dialog(settings_, actions_, this);
    dialog.SetCommit(true);
    if (networkWatcher_) networkWatcher_(&dialog);
    dialog.exec();
    if (networkWatcher_) networkWatcher_(nullptr);
    Fill();
}

void CLoginDlg::accept() {
    // Enter reaches here too; it must obey the same rule as the button.
    if (!model_.OkEnabled(Form())) return;
    model_.Ok(Form());
    QDialog::accept();
}
