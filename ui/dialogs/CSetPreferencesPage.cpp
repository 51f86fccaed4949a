/*
 * Builds the Preferences dialog's controls, fills them once from PreferencesModel::Initial(), and
 * wires the choices that act at once (language, skin, sound devices) straight to the model.
 * Everything else waits in the controls until accept() gathers it into one PreferencesOptions for
 * model_.Ok(). The Links callbacks that the opener leaves empty get desktop defaults in the
 * constructor, before any button can call them. model_ also holds the lists the combos were filled
 * from, so a combo index chosen later is sent back together with the list it indexes.
 */
#include "ui/dialogs/CSetPreferencesPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/PhoneSettings.h"
#include "app/core/IWindowServices.h"
#include "ui/dialogs/DialogText.h"

namespace {

// Setting the buddy makes the label's & mnemonic move focus to that control, and the label takes
// the caller's parent so it is owned and deleted with it.
QLabel* Label(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

// model_ is built from links_ and not from links, which has already been moved into links_ by
// then; this depends on links_ being declared before model_.
CSetPreferencesPage::CSetPreferencesPage(CPhoneSettings& settings, Links links, QWidget* parent)
    : QDialog(parent), settings_(settings), links_(std::move(links)),
      model_(settings, PreferencesModel::Links{links_.sound, links_.autostart}) {
    auto T = [&](const char* key, const char* english) { return DialogText(settings_, key, english); };
    // Any callback the opener did not supply gets a default here, so the later calls to openUrl,
    // chooseProgram and restartNotice never meet an empty std::function.
    if (!links_.openUrl) {
        links_.openUrl = [](const std::string& url) { return QDesktopServices::openUrl(QUrl(ToQ(url))); };
    }
    if (!links_.chooseProgram) {
        links_.chooseProgram = [](QWidget* owner) { return ToStd(QFileDialog::getOpenFileName(owner)); };
    }
    if (!links_.restartNotice) {
        // When GetWindowServices() returns null the default notice does nothing.
        links_.restartNotice = [] {
            if (IWindowServices* window = GetWindowServices()) window->PostRestartNotice();
        };
    }
    setWindowTitle(T("dlg.pref.title", "Preferences"));

    // General
    auto* general = new QGroupBox(T("dlg.pref.gr.pref", "General"), this);
    autorun_ = new QCheckBox(T("dlg.pref.cb.arun", "Automatically &run when I log in"), general);
    autoLogin_ = new QCheckBox(T("dlg.pref.cb.alogin", "&Log me in automatically"), general);
    showMenuBar_ = new QCheckBox(T("dlg.pref.cb.smenu", "&Show Menu Bar"), general);
    suppressSounds_ = new QCheckBox(T("dlg.pref.suppresssounds", "Suppress early sound streams"), general);
    useIIS_ = new QCheckBox("Webserver IIS5.1/ XP", general);
    // Right-to-left places the check box after its text, unlike the other check boxes.
    useIIS_->setLayoutDirection(Qt::RightToLeft);
    ringAction_ = new QComboBox(general);
    language_ = new QComboBox(general);
    skin_ = new QComboBox(general);
    extensionButton_ = new QPushButton(T("dlg.pref.btn.ext", "Change &Extension options"), general);
    updateUrl_ = new QLineEdit(general);
    updateLabel_ = Label(T("dlg.pref.check.updates", "Check Updates on"), updateUrl_, general);
    // The update address stays hidden, yet accept() still reads its text, so the value loaded into
    // it is written back unchanged on OK.
    updateUrl_->hide();
    updateLabel_->hide();
    auto* g = new QGridLayout(general);
    g->addWidget(autorun_, 0, 0, 1, 2);
    g->addWidget(autoLogin_, 1, 0, 1, 2);
    g->addWidget(showMenuBar_, 2, 0, 1, 2);
    g->addWidget(suppressSounds_, 3, 0, 1, 2);
    g->addWidget(useIIS_, 4, 0, 1, 1, Qt::AlignLeft);
    g->addWidget(Label(T("dlg.pref.cb.actonring", "Action On Ringing"), ringAction_, general), 5, 0);
    g->addWidget(ringAction_, 5, 1);
    g->addWidget(Label(T("dlg.pref.cmb.lan", "&Interface Language"), language_, general), 6, 0);
    g->addWidget(language_, 6, 1);
    g->addWidget(Label(T("dlg.pref.intskin", "Interface skin"), skin_, general), 7, 0);
    g->addWidget(skin_, 7, 1);
    g->addWidget(updateLabel_, 8, 0);
    g->addWidget(updateUrl_, 8, 1);
    g->addWidget(extensionButton_, 9, 0, 1, 2, Qt::AlignLeft);
    g->setColumnStretch(1, 1);

    // On incoming call
    auto* incoming = new QGroupBox(T("dlg.pref.onincall", "On Incoming call"), this);
    notifyTapi_ = new QCheckBox(T("dlg.pref.notifytapi", "Notify TAPI"), incoming);
    notifyExec_ = new QCheckBox(T("dlg.pref.notifyexec", "Notify external program"), incoming);
    execCmd_ = new QLineEdit(incoming);
    browse_ = new QPushButton("...", incoming);
    browse_->setMaximumWidth(32);
    execParams_ = new QLineEdit(incoming);
    auto* in = new QGridLayout(incoming);
    in->addWidget(notifyTapi_, 0, 0, 1, 3);
    in->addWidget(notifyExec_, 1, 0, 1, 3);
    in->addWidget(execCmd_, 2, 0, 1, 2);
    in->addWidget(browse_, 2, 2);
    in->addWidget(Label(T("dlg.pref.progparams", "Program parameters"), execParams_, incoming), 3, 0);
    in->addWidget(execParams_, 3, 1, 1, 2);
    in->setColumnStretch(1, 1);

    // Devices
    auto* devices = new QGroupBox(T("dlg.pref.multi.dev", "Multimedia devices"), this);
    microphone_ = new QComboBox(devices);
    ringing_ = new QComboBox(devices);
    playback_ = new QComboBox(devices);
    auto* d = new QGridLayout(devices);
    d->addWidget(Label(T("dlg.pref.multi.micdev", "&Microphone device"), microphone_, devices), 0, 0);
    d->addWidget(microphone_, 0, 1);
    d->addWidget(Label(T("dlg.pref.multi.ringdev", "Rin&ging device"), ringing_, devices), 1, 0);
    d->addWidget(ringing_, 1, 1);
    d->addWidget(Label(T("dlg.pref.multi.playdev", "&Playback device"), playback_, devices), 2, 0);
    d->addWidget(playback_, 2, 1);
    d->setColumnStretch(1, 1);

    ok_ = new QPushButton(T("dlg.pref.btn.ok", "&OK"), this);
    ok_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(general);
    layout->addWidget(incoming);
    layout->addWidget(devices);
    layout->addLayout(buttons);
    setMinimumWidth(460);

    // Fill
    const PreferencesOptions o = model_.Initial();
    useIIS_->setChecked(o.useIIS);
    autoLogin_->setChecked(o.autoLogin);
    autorun_->setChecked(o.autorun);
    showMenuBar_->setChecked(o.showMenuBar);
    suppressSounds_->setChecked(o.suppressEarlySounds);
    notifyTapi_->setChecked(o.notifyTapi);
    notifyExec_->setChecked(o.notifyExec);
    execCmd_->setText(ToQ(o.execCmd));
    execParams_->setText(ToQ(o.execParams));
    // The items are added in the order that o.ringActionItem counts: 0 is the popup, 1 brings the
    // main window forward and 2 is the answer dialog.
    ringAction_->addItem(T("dlg.pref.cb.actonring.notif", "Show Notification Popup"));
    ringAction_->addItem(T("dlg.pref.cb.actonring.bmainwin", "Bring Main Window to front"));
    ringAction_->addItem(T("dlg.pref.cb.actonring.answerdlg", "Show Answer Dialog"));
    ringAction_->setCurrentIndex(o.ringActionItem);
    // The lists are kept in members because the activated handlers pass them back to the model
    // with the chosen index.
    languages_ = model_.Languages();
    FillCombo(language_, languages_);
    skins_ = model_.Skins();
    FillCombo(skin_, skins_);
    // With no skins to offer, the empty combo is disabled.
    skin_->setEnabled(!skins_.items.empty());
    devices_ = model_.Devices();
    FillCombo(microphone_, devices_.microphone);
    FillCombo(ringing_, devices_.ringing);
    FillCombo(playback_, devices_.playback);
    extensionButton_->setEnabled(PreferencesModel::ExtensionPageAvailable(links_.phoneState));
    // The command and its parameters are editable only while "Notify external program" is checked;
    // the toggled handler below keeps them in step.
    execCmd_->setEnabled(o.notifyExec);
    execParams_->setEnabled(o.notifyExec);
    updateUrl_->setText(ToQ(o.updateUrl));

    // Choices that take effect at once; connected after filling so the
    // filling itself changes nothing.
    connect(language_, &QComboBox::activated, this, [this](int item) { model_.ChooseLanguage(languages_, item); });
    connect(skin_, &QComboBox::activated, this, [this](int item) { model_.ChooseSkin(skins_, item); });
    // All three combos share one handler, so picking any one device sends all three current
    // choices to the model.
    for (QComboBox* combo : {microphone_, ringing_, playback_}) {
        connect(combo, &QComboBox::activated, this, &CSetPreferencesPage::DevicesChosen);
    }
    connect(notifyExec_, &QCheckBox::toggled, this, [this](bool on) {
        execCmd_->setEnabled(on);
        execParams_->setEnabled(on);
    });
    connect(browse_, &QPushButton::clicked, this, [this] {
        // An empty result means no program was chosen, and the command already typed is kept.
        std::string chosen = links_.chooseProgram(this);
        if (!chosen.empty()) execCmd_->setText(ToQ(chosen));
        // Qt's file dialog runs on the window's thread, not as a job of its
        // own, so the notice every job ends with is given here.
        links_.restartNotice();
    });
    connect(extensionButton_, &QPushButton::clicked, this, [this] {
        std::string url = model_.ExtensionPageUrl();
        // An empty address opens nothing.
        if (!url.empty()) links_.openUrl(url);
    });
    connect(ok_, &QPushButton::clicked, this, &CSetPreferencesPage::accept);
}

void CSetPreferencesPage::FillCombo(QComboBox* combo, const ChoiceList& list) {
    combo->clear();
    for (const std::string& item : list.items) combo->addItem(ToQ(item));
    // The model's selected index becomes the shown item; -1 leaves no item current.
    combo->setCurrentIndex(list.selected);
}

void CSetPreferencesPage::DevicesChosen() {
    // devices_ is the same set of lists the combos were filled from, so each index refers to the
    // entry the user saw.
    model_.ChooseDevices(devices_, microphone_->currentIndex(), ringing_->currentIndex(), playback_->currentIndex());
}

// Language, skin and devices are left out here because they reached the model when they were
// chosen.
void CSetPreferencesPage::accept() {
    PreferencesOptions o;
    o.autorun = autorun_->isChecked();
    o.autoLogin = autoLogin_->isChecked();
    o.showMenuBar = showMenuBar_->isChecked();
    o.suppressEarlySounds = suppressSounds_->isChecked();
    o.useIIS = useIIS_->isChecked();
    o.ringActionItem = ringAction_->currentIndex();
    o.notifyTapi = notifyTapi_->isChecked();
    o.notifyExec = notifyExec_->isChecked();
    // The command and parameters are saved even while notify-external is off and their fields are
    // disabled.
    o.execCmd = ToStd(execCmd_->text());
    o.execParams = ToStd(execParams_->text());
    o.updateUrl = ToStd(updateUrl_->text());
    model_.Ok(o);
    // The base accept() runs only after the model has the options, so the dialog closes as
    // Accepted with them stored.
    QDialog::accept();
}
