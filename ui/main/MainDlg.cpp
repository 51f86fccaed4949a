// The main window's construction, initialisation, services and life cycle.
#include "ui/main/MainDlg.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFont>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>

#include "app/PhoneSettings.h"
#include "app/core/DispatcherCallbacks.h"
#include "app/core/AppHelpers.h"
#include "app/core/EventDispatcher.h"
#include "app/core/InstanceRequest.h"
#include "app/phone/PresenceRecords.h"
#include "platform/Log.h"
#include "platform/TextEncoding.h"
#include "ui/main/CommandIds.h"
#include "ui/main/ConnectionMenu.h"
#include "ui/main/DialogLauncher.h"
#include "ui/main/DrawnIcons.h"
#include "ui/main/IndicatorSet.h"
#include "ui/main/LineIndicator.h"
#include "ui/main/MainDlgControls.h"
#include "ui/main/MainTexts.h"
#include "ui/main/MyMenuBar.h"
#include "ui/main/PhoneLayout.h"
#include "ui/main/CursorBlinkLimit.h"
#include "ui/main/SystemTray.h"
#include "ui/model/PhoneGui.h"

namespace {

// This is the blink timer's tick. LineIconFor counts these ticks, so held lines blink once a
// second and ringing ones twice.
constexpr int kBlinkPeriodMs = 250;
constexpr int kLineResetMs = 4000;
constexpr int kQueuesRefreshMs = 1000;
// This is the bottom of the volume slider's range; the top is 0. At start, the settings' Volume is
// given to both the phone and the slider.
constexpr int kVolumeMin = -3000;

// The dial edit's face: a bold sans face at 20 pixels, the first one the
// system has of these.
QFont DialFont() {
    const QStringList families = QFontDatabase::families();
    QFont font;
    for (const char* family : {"Tahoma", "DejaVu Sans", "Liberation Sans", "Arial"}) {
        if (families.contains(QString::fromLatin1(family))) {
            font.setFamily(QString::fromLatin1(family));
            break;
        }
    }
    // If none of the listed families is present, the sans-serif hint lets Qt choose one.
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(20);
    font.setBold(true);
    return font;
}

// The display area's colours; a skin may paint over them.
void Colour(QWidget* widget, const QColor& background) {
    QPalette palette = widget->palette();
    // Window fills frames and labels, and Base fills an edit's text area, so setting both lets one
    // helper colour either kind.
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::Base, background);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    widget->setPalette(palette);
    // Without autoFillBackground a label or frame paints no background, and the palette colour
    // would not show.
    widget->setAutoFillBackground(true);
}

const QColor kBlue(95, 142, 198);
const QColor kLight(231, 231, 239);

}  // namespace

// GetSpeedDialList returns this when the launcher has no list: Load does nothing, GetEntry finds
// nothing, and the count is 0.
class CMainDlg::EmptySpeedDials : public ISpeedDialList {
public:
    void Load(const std::string&) override {}
    bool GetEntry(int, std::string&, std::string&) const override { return false; }
    int GetCount() const override { return 0; }
};

CMainDlg::CMainDlg(Options options, QWidget* parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      emptySpeedDials_(std::make_unique<EmptySpeedDials>()),
      postLock_(std::make_shared<std::mutex>()),
      accepting_(std::make_shared<bool>(true)) {
    // A launcher from the options is used but not owned. Without one, the window builds a default
    // IDialogLauncher and owns it; its operations cancel or do nothing.
    if (options_.dialogs) {
        dialogs_ = options_.dialogs;
    } else {
        ownDialogs_ = std::make_unique<IDialogLauncher>();
        dialogs_ = ownDialogs_.get();
    }
    // mayShow_ gates setVisible: until it is true, requests to show are ignored and the window
    // stays in the tray.
    mayShow_ = options_.mayShow;

    // The phone model sees this window as its view, executor and window; the other links come from
    // the options.
    PhoneGui::Links links;
    links.engine = options_.engine;
    links.view = this;
    links.executor = this;
    links.settings = options_.settings;
    links.tunnel = options_.tunnel;
    links.window = this;
    links.presence = options_.presence;
    links.collector = options_.collector;
    links.takePendingCallNumber = options_.takePendingCallNumber;
    links.startPorts = options_.startPorts;
    phone_ = std::make_unique<PhoneGui>(std::move(links));
    // callPaths_ has to exist before BuildMenus, which hands its Paths() to the Connection menu.
    callPaths_ = std::make_unique<MainDlgControls>(*this, *dialogs_);

    setWindowIcon(MakeIcon(DrawnIcon::App));
    // Actions come first, because the menus, toolbar and panel fetch them with actions_.at, which
    // throws for an id not yet created.
    BuildActions();
    BuildMenus();
    BuildToolBar();
    BuildPanel();
    // The tray finds the window's actions by id through Action, and learns whether a tray exists
    // through TrayAvailable.
    tray_ = new CSystemTray([this](int id) { return Action(id); }, [this] { return TrayAvailable(); }, this);
    connect(tray_, &CSystemTray::Clicked, this, [this] {
        // A tray click brings a shown window to the front but does not show a hidden one. A
        // balloon click restores the window fully.
        if (isVisible()) {
            raise();
            activateWindow();
        }
    });
    connect(tray_, &CSystemTray::BalloonClicked, this, [this] { RestoreWindow(); });
    // Ten seconds, as the desktop's toolkits let a cursor blink.
    new CursorBlinkLimit(std::chrono::seconds(10), this);
    blinkTimer_ = new QTimer(this);
    blinkTimer_->setInterval(kBlinkPeriodMs);
    connect(blinkTimer_, &QTimer::timeout, this, [this] { OnBlinkTimer(); });
    lineResetTimer_ = new QTimer(this);
    lineResetTimer_->setSingleShot(true);
    lineResetTimer_->setInterval(kLineResetMs);
    connect(lineResetTimer_, &QTimer::timeout, this, [this] { OnLineResetTimer(); });
    // The queues timer is created stopped; its ticks do nothing while the queues dialog is closed.
    queuesTimer_ = new QTimer(this);
    queuesTimer_->setInterval(kQueuesRefreshMs);
    connect(queuesTimer_, &QTimer::timeout, this, [this] {
        if (dialogs_->QueuesOpen()) dialogs_->RefreshQueues();
    });
}

CMainDlg::~CMainDlg() {
    {
        // No work is queued to a window on its way out.
        std::lock_guard guard(*postLock_);
        *accepting_ = false;
    }
    qApp->removeEventFilter(this);
    IWindowServices* self = this;
    // The global services are cleared only if they still point at this window; any other window
    // registered there is left alone.
    if (GetWindowServices() == self) SetWindowServices(nullptr);
}

// Each action carries its id as data and calls RunCommand(id) when triggered. actions_ maps the id
// to the action for every later lookup.
QAction* CMainDlg::NewAction(int id, const QString& text, bool checkable) {
    auto* action = new QAction(text, this);
    action->setData(id);
    action->setCheckable(checkable);
    connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
    actions_[id] = action;
    return action;
}

void CMainDlg::BuildActions() {
    // The keypad ids must run without gaps from kDigit0 to kHash; each one is labelled with the
    // character KeypadChar gives it.
    for (int id = cmd::kDigit0; id <= cmd::kHash; ++id) NewAction(id, QString(QChar(cmd::KeypadChar(id))));
    for (int i = 0; i < 3; ++i) NewAction(cmd::kLine1 + i, QString("Line %1").arg(i + 1), true);
    NewAction(cmd::kMakeCall, "&Make Call")->setIcon(MakeIcon(DrawnIcon::MakeCall));
    NewAction(cmd::kHangUp, "&Hang Up")->setIcon(MakeIcon(DrawnIcon::HangUp));
    NewAction(cmd::kBlindTransfer, "&Transfer Call")->setIcon(MakeIcon(DrawnIcon::Transfer));
    NewAction(cmd::kAttendedTransfer, "Attended Transfer");
    NewAction(cmd::kVoiceMail, "Transfer To &Voice mail")->setIcon(MakeIcon(DrawnIcon::VoiceMail));
    NewAction(cmd::kHold, "H&old")->setIcon(MakeIcon(DrawnIcon::Hold));
    NewAction(cmd::kRecord, "&Record Call", true)->setIcon(MakeIcon(DrawnIcon::Record));
    NewAction(cmd::kMute, "M&ute", true);
    NewAction(cmd::kTransferMode, "&Transfer", true);
    NewAction(cmd::kOnline, "&Online", true)->setIcon(MakeIcon(DrawnIcon::Online));
    NewAction(cmd::kAway, "&Away", true)->setIcon(MakeIcon(DrawnIcon::Away));
    NewAction(cmd::kQueueLogin, "Logged &In to All Queues", true);
    NewAction(cmd::kQueueLogout, "Logged &Out of All Queues", true);
    NewAction(cmd::kShowExtensions, "Show &Extensions", true)->setIcon(MakeIcon(DrawnIcon::Extensions));
    NewAction(cmd::kShowLines, "Show &Lines", true)->setIcon(MakeIcon(DrawnIcon::Lines));
    NewAction(cmd::kShowSpeedDials, "Show &Speed Dials", true)->setIcon(MakeIcon(DrawnIcon::SpeedDials));
    NewAction(cmd::kShowQueues, "Show &Queues", true);
    NewAction(cmd::kAddColumn, "&Add Column")->setIcon(MakeIcon(DrawnIcon::AddColumn));
    NewAction(cmd::kRemoveColumn, "&Remove Column")->setIcon(MakeIcon(DrawnIcon::RemoveColumn));
    NewAction(cmd::kHistory, "Show &History...");
    NewAction(cmd::kHide, "&Hide");
    NewAction(cmd::kHideShow, "&Hide/Show");
    NewAction(cmd::kLogin, "&Login...");
    NewAction(cmd::kSettings, "&Settings...");
    NewAction(cmd::kSpeedDials, "Speed &Dials...");
    NewAction(cmd::kPreferences, "&Preferences...");
    NewAction(cmd::kExit, "&Exit");
    NewAction(cmd::kOnlineHelp, "&Online Help...");
    NewAction(cmd::kAbout, "&About...");
    NewAction(cmd::kDeskPhoneMode, "Desk Phone Mode", true)->setIcon(MakeIcon(DrawnIcon::DeskPhone));
    NewAction(cmd::kSoftPhoneMode, "Handset Mode", true)->setIcon(MakeIcon(DrawnIcon::Headset));
    NewAction(cmd::kPrevPage, "Prev Page")->setIcon(MakeIcon(DrawnIcon::PrevPage));
    NewAction(cmd::kNextPage, "Next Page")->setIcon(MakeIcon(DrawnIcon::NextPage));
    // The two modes exclude each other; the checks show the mode in use.
    auto* modes = new QActionGroup(this);
    modes->addAction(actions_[cmd::kDeskPhoneMode]);
    modes->addAction(actions_[cmd::kSoftPhoneMode]);
}

void CMainDlg::BuildMenus() {
    menuBar_ = new MyMenuBar(this);
    setMenuBar(menuBar_);
    // at() is used rather than [], so an id missing from actions_ throws instead of adding a null
    // entry.
    auto add = [this](QMenu* menu, int id) { menu->addAction(actions_.at(id)); };
    fileMenu_ = menuBar_->addMenu("&File");
    for (int id : {cmd::kHide, cmd::kLogin, cmd::kSettings, cmd::kSpeedDials, cmd::kPreferences}) add(fileMenu_, id);
    fileMenu_->addSeparator();
    add(fileMenu_, cmd::kExit);
    actionMenu_ = menuBar_->addMenu("&Action");
    for (int id : {cmd::kMakeCall, cmd::kHangUp, cmd::kBlindTransfer, cmd::kAttendedTransfer, cmd::kVoiceMail,
                   cmd::kHold, cmd::kRecord, cmd::kMute})
        add(actionMenu_, id);
    statusMenu_ = actionMenu_->addMenu("&Status");
    add(statusMenu_, cmd::kOnline);
    add(statusMenu_, cmd::kAway);
    queueMenu_ = actionMenu_->addMenu("&Queue");
    add(queueMenu_, cmd::kQueueLogin);
    add(queueMenu_, cmd::kQueueLogout);
    connectionMenu_ = actionMenu_->addMenu("Connections");
    // The Connection menu is refilled from the call paths each time it opens, so its profiles and
    // check follow the current state.
    AttachConnectionMenu(*connectionMenu_, callPaths_->Paths());
    viewMenu_ = menuBar_->addMenu("&View");
    for (int id : {cmd::kShowExtensions, cmd::kShowLines, cmd::kShowSpeedDials, cmd::kShowQueues}) add(viewMenu_, id);
    viewMenu_->addSeparator();
    add(viewMenu_, cmd::kAddColumn);
    add(viewMenu_, cmd::kRemoveColumn);
    add(viewMenu_, cmd::kPrevPage);
    add(viewMenu_, cmd::kNextPage);
    viewMenu_->addSeparator();
    add(viewMenu_, cmd::kHistory);
    helpMenu_ = menuBar_->addMenu("&Help");
    add(helpMenu_, cmd::kOnlineHelp);
    add(helpMenu_, cmd::kAbout);
    // When the menu bar is shown or hidden, the choice is saved, and the contact lists and mode
    // layout are arranged again.
    menuBar_->SetVisibilityChanged([this](bool shown) {
        options_.settings->SetShowMenuBar(shown);
        LayoutContactLists();
        ArrangeForMode(options_.settings->SoftPhoneMode);
    });
}

void CMainDlg::BuildToolBar() {
    toolBar_ = addToolBar("Standard");
    toolBar_->setObjectName("Standard");
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    toolBar_->setIconSize(QSize(16, 16));
    toolBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // 0 is a separator. Prev Page and Next Page have no control here: the
    // toolbar keeps the commands of calls, modes and the lists' layout, and
    // paging is in the View menu.
    const int items[] = {
        cmd::kMakeCall,       cmd::kHangUp,        cmd::kBlindTransfer,  cmd::kVoiceMail, cmd::kHold, cmd::kRecord, 0,
        cmd::kDeskPhoneMode,  cmd::kSoftPhoneMode, cmd::kAway,           cmd::kOnline,    0,
        cmd::kShowExtensions, cmd::kShowLines,     cmd::kShowSpeedDials, 0,
        cmd::kAddColumn,      cmd::kRemoveColumn};
    for (int id : items) {
        if (id == 0) {
            QAction* separator = toolBar_->addSeparator();
            // toolBarCallsEnd_ keeps the first separator, the one after the call commands; later
            // separators leave it as it is.
            if (!toolBarCallsEnd_) toolBarCallsEnd_ = separator;
        } else
            toolBar_->addAction(actions_.at(id));
    }
}

QPushButton* CMainDlg::NewButton(int id, const QString& text, bool checkable) {
    auto* button = new QPushButton(text, panel_);
    button->setObjectName(QString("button%1").arg(id));
    button->setCheckable(checkable);
    // NoFocus means clicking a button leaves keyboard focus on whatever widget had it.
    button->setFocusPolicy(Qt::NoFocus);
    QAction* action = actions_.at(id);
    // The button is one more face of the command: it runs the action and
    // follows its enabled and checked state.
    connect(button, &QPushButton::clicked, action, [action] { action->trigger(); });
    auto follow = [button, action] {
        button->setEnabled(action->isEnabled());
        if (button->isCheckable()) button->setChecked(action->isChecked());
    };
    connect(action, &QAction::changed, button, follow);
    // This first call gives the button the action's current state at once, not only after the
    // action's first change.
    follow();
    buttons_[id] = button;
    // Buttons also go into controls_, so Control finds them along with the panel's other widgets.
    controls_[id] = button;
    return button;
}

void CMainDlg::BuildPanel() {
    panel_ = new QWidget(this);
    panel_->setObjectName("phonePanel");
    setCentralWidget(panel_);
    displayFrame_ = new QGroupBox(panel_);
    displayFrame_->setObjectName("displayFrame");
    // controls_ is keyed by command ids for the buttons and the edit, and by layout ids for the
    // other widgets; all are found through Control.
    controls_[layout::kDisplayFrame] = displayFrame_;
    registrationLabel_ = new QLabel("Not registered", panel_);
    registrationLabel_->setObjectName("registrationLabel");
    registrationLabel_->setAutoFillBackground(true);
    controls_[layout::kRegistrationLabel] = registrationLabel_;
    dialEdit_ = new QLineEdit(panel_);
    dialEdit_->setObjectName("dialEdit");
    dialEdit_->setFont(DialFont());
    dialEdit_->setFrame(false);
    // Every change of the dial text, typed or set in code, reaches OnDialEditChanged.
    connect(dialEdit_, &QLineEdit::textChanged, this, [this] { OnDialEditChanged(); });
    controls_[cmd::kDialEdit] = dialEdit_;
    statusLine_ = new QLabel(panel_);
    statusLine_->setObjectName("statusLine");
    statusLine_->setAutoFillBackground(true);
    controls_[layout::kStatusLine] = statusLine_;
    indicators_ = new CIndicatorSet(panel_);
    indicators_->setObjectName("indicatorSet");
    controls_[layout::kIndicatorSet] = indicators_;
    profileName_ = new QLabel(panel_);
    profileName_->setObjectName("profileName");
    profileName_->setAlignment(Qt::AlignCenter);
    profileName_->setAutoFillBackground(true);
    controls_[layout::kProfileName] = profileName_;
    presence_ = new QLabel(panel_);
    presence_->setObjectName("presenceText");
    presence_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    presence_->setAutoFillBackground(true);
    controls_[layout::kPresence] = presence_;
    // Their texts come from the phone system and from callers (a display
    // name, a reason, a reply): shown as the characters they are, never as
    // markup.
    for (QLabel* label : {registrationLabel_, statusLine_, profileName_, presence_})
        label->setTextFormat(Qt::PlainText);
    Colour(displayFrame_, kLight);
    Colour(registrationLabel_, kBlue);
    Colour(dialEdit_, Qt::white);
    Colour(statusLine_, Qt::white);
    Colour(profileName_, kLight);
    Colour(presence_, kLight);
    registrationLabel_->setIndent(3);
    statusLine_->setIndent(3);
    for (int i = 0; i < 3; ++i) {
        lineIndicators_[static_cast<size_t>(i)] = new CLineIndicator(panel_);
        controls_[layout::kLineIndicator1 + i] = lineIndicators_[static_cast<size_t>(i)];
        // Each line gets a light under kLineIndicator1 + i and a checkable button under kLine1 +
        // i.
        NewButton(cmd::kLine1 + i, QString("Line &%1").arg(i + 1), true);
    }
    NewButton(cmd::kHold, "&Hold");
    NewButton(cmd::kTransferMode, "&Transfer", true);
    NewButton(cmd::kHistory, "Hi&story");
    NewButton(cmd::kMute, "&Mute", true);
    for (int id = cmd::kDigit0; id <= cmd::kHash; ++id) {
        QPushButton* key = NewButton(id, QString(QChar(cmd::KeypadChar(id))));
        // The name NewButton gave the key is replaced by "keypad" followed by the id.
        key->setObjectName(QString("keypad%1").arg(id));
        QFont font = key->font();
        font.setBold(true);
        font.setPixelSize(15);
        key->setFont(font);
    }
    NewButton(cmd::kMakeCall, QString())->setIcon(QIcon(DrawIcon(DrawnIcon::MakeCall, QSize(35, 21))));
    NewButton(cmd::kHangUp, QString())->setIcon(QIcon(DrawIcon(DrawnIcon::HangUp, QSize(35, 21))));
    // The icon size matches the 35 x 21 pixmaps, so they are drawn at full size rather than scaled
    // down.
    buttons_[cmd::kMakeCall]->setIconSize(QSize(35, 21));
    buttons_[cmd::kHangUp]->setIconSize(QSize(35, 21));
    volume_ = new QSlider(Qt::Horizontal, panel_);
    volume_->setObjectName("volume");
    volume_->setRange(kVolumeMin, 0);
    volume_->setFocusPolicy(Qt::NoFocus);
    // The volume changes when the thumb is let go, not while it moves.
    connect(volume_, &QSlider::sliderReleased, this, [this] { OnVolumeReleased(); });
    // actionTriggered also fires for page steps, such as clicks on the track. It comes before the
    // value is updated, so the zero-delay call reads the new value. Drags are left to
    // sliderReleased.
    connect(volume_, &QSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove) QTimer::singleShot(0, this, [this] { OnVolumeReleased(); });
    });
    controls_[layout::kVolume] = volume_;
    volumeIcon_ = new QLabel(panel_);
    volumeIcon_->setObjectName("volumeIcon");
    volumeIcon_->setPixmap(DrawIcon(DrawnIcon::Volume, QSize(16, 16)));
    volumeIcon_->resize(16, 16);
    controls_[layout::kVolumeIcon] = volumeIcon_;
    productLabel_ = new QLabel(kProductLabel, panel_);
    productLabel_->setTextFormat(Qt::PlainText);
    productLabel_->setObjectName("productLabel");
    // It may not run past the keypad's right edge, where the first contact
    // list starts: a long name wraps instead.
    productLabel_->setWordWrap(true);
    productLabel_->setFixedWidth(layout::kProductLabelWidth);
    // With the width fixed, adjustSize sets the height to fit the wrapped lines.
    productLabel_->adjustSize();
    controls_[layout::kProductLabel] = productLabel_;
}

// Action, Button and Control return null for an id that was never registered instead of throwing.
QAction* CMainDlg::Action(int id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

QAbstractButton* CMainDlg::Button(int id) const {
    auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

QWidget* CMainDlg::Control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

// Returns the text stored under key in the settings, with english passed to GetString as the
// default.
std::string CMainDlg::Text(const char* key, const char* english) const {
    return options_.settings->GetString(key, english);
}

bool CMainDlg::TrayAvailable() const {
    // A function given in the options takes the place of Qt's own system tray check.
    if (options_.trayAvailable) return options_.trayAvailable();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void CMainDlg::Initialize() {
    // Returns at once when initialised_ is set, which happens further down.
    if (initialised_) return;
    CPhoneSettings& settings = *options_.settings;
    // The settings are read by the start-up after the window object was
    // built, so what the window takes of them is taken here.
    mayShow_ = mayShow_ || settings.startMaximized;
    // A hidden start lives in the tray; without one the window would be unreachable.
    if (!TrayAvailable()) mayShow_ = true;
    LoadSkin();
    // The window registers as the process's window services before the dispatcher callbacks are
    // registered.
    SetWindowServices(this);
    Announce("running");
    if (options_.registerDispatcher && !RegisterDispatcherCallbacks())
        platform::Log(1, "CMainDlg - the dispatcher did not start\n");
    // setNativeMenuBar(false) keeps the bar inside the window on platforms with a global menu bar.
    menuBar_->setNativeMenuBar(false);
    const std::string title = Text("main.title", "Tevra VoIP Client");
    setWindowTitle(QString::fromStdString(title));
    tray_->AddIcon(MakeIcon(DrawnIcon::App), QString::fromStdString(title));
    tray_->SetDefaultMenuItem(cmd::kHideShow);
    SetViewChecks();
    ApplyTexts();
    menuBar_->setVisible(settings.showMenuBar);
    // Each light starts at LineOff, because a new CLineIndicator has no icon and paints nothing.
    for (CLineIndicator* indicator : lineIndicators_) indicator->SetIcon(DrawnIcon::LineOff);
    initialised_ = true;
    // The history and the speed-dial file are loaded before the phone starts and logs in.
    history_ = dialogs_->LoadHistory();
    GetSpeedDialList().Load("speeddials.ini");
    if (options_.telephonyBridge) {
        // Without a bridge on the port nothing is registered and nothing is said.
        bridge_.Start(
            settings.GetActiveProfile().TAPIPort,
            [this](const std::string& destination) { OnTapiRequest(destination); },
            [this](SL::Job job) { Post(std::move(job)); });
    }
    ApplyPhoneMode();
    ShowContactListPages(0, 0);
    // Installed for the whole application; the destructor removes it.
    qApp->installEventFilter(this);
    // The volume and login follow only a successful phone start. The slider is set to the stored
    // volume so it matches the phone.
    if (phone_->Initialize()) {
        phone_->SetVolume(settings.Volume);
        volume_->setValue(settings.Volume);
        DoLogin(false);
    } else {
        platform::Log(1, "CMainDlg - the phone did not start; no login\n");
    }
}

void CMainDlg::SetViewChecks() {
    const CPhoneSettings& settings = *options_.settings;
    actions_[cmd::kShowExtensions]->setChecked(settings.showExtensions);
    actions_[cmd::kShowSpeedDials]->setChecked(settings.showSpeedDials);
    actions_[cmd::kShowLines]->setChecked(settings.showLines);
    actions_[cmd::kShowQueues]->setChecked(settings.showQueues);
    // The same flags are kept in atomics as well, for GetViewFilter to read.
    showLines_ = settings.showLines;
    showExtensions_ = settings.showExtensions;
    showSpeedDials_ = settings.showSpeedDials;
}

int CMainDlg::RunModal() {
    Initialize();
    // If the engine stopped during Initialize, closed_ is already set and no loop starts, because
    // OnEngineStopped would not run again to end it.
    if (mayShow_) show();
    if (!closed_) {
        QEventLoop loop;
        // loop_ is what OnEngineStopped exits; it is cleared once the loop returns.
        loop_ = &loop;
        loop.exec();
        loop_ = nullptr;
    }
    // After the loop, the blink timer stops and the window services are given up if they are still
    // this window's. The result is always 0.
    blinkTimer_->stop();
    IWindowServices* self = this;
    if (GetWindowServices() == self) SetWindowServices(nullptr);
    return 0;
}

void CMainDlg::Post(std::function<void()> work) {
    std::lock_guard guard(*postLock_);
    // Once the destructor has begun, work is dropped.
    if (!*accepting_) return;
    // If three posts arrive before the window's thread gets to them, only the first queues
    // RunPosted, which then runs all three.
    const bool wake = posted_.empty();
    posted_.push_back(std::move(work));
    // One wake-up covers everything queued until the window's thread runs it.
    if (wake) QMetaObject::invokeMethod(this, "RunPosted", Qt::QueuedConnection);
}

void CMainDlg::RunPosted() {
    std::deque<std::function<void()>> work;
    {
        std::lock_guard guard(*postLock_);
        // Swapping empties posted_, so a post made while this batch runs sees an empty queue and
        // queues another RunPosted.
        work.swap(posted_);
    }
    // Outside the lock: the work may post again.
    for (auto& item : work) item();
}

void CMainDlg::PostDelayed(std::chrono::milliseconds delay, std::function<void()> work) {
    // Posting first creates the timer on the window's thread, and the delay counts from when that
    // job runs, not from this call.
    Post([this, delay, work = std::move(work)] { QTimer::singleShot(delay, this, work); });
}

void CMainDlg::PostExitCommand() {
    Post([this] { OnExit(); });
}

void CMainDlg::PostRestore() {
    Post([this] {
        Announce("restore");
        RestoreWindow();
    });
}

void CMainDlg::PostDialNumber(const std::string& number) {
    // The number is cut with Utf8Prefix to kMaxHandOverNumber before it is captured. It then goes
    // to the call paths' OnCopyData on the window's thread.
    Post([this, number = platform::Utf8Prefix(number, kMaxHandOverNumber)] {
        Announce("dial " + number);
        callPaths_->Paths().OnCopyData(number);
    });
}

void CMainDlg::PostLayoutRequest() {
    Post([this] {
        LayoutContactLists();
        // Before Initialize has finished only the lists are laid out; placing the controls and
        // sizing the window wait.
        if (!initialised_) return;
        // The desk phone's display area spans the columns.
        if (!options_.settings->SoftPhoneMode) ApplyPlaces(false);
        FitWindow();
    });
}

void CMainDlg::PostWrongVersionNotice() {
    Post([this] {
        ShowMessage(Text("presence.wrongversion", "Incorrect presence format detected. Server may require updating."));
    });
}

void CMainDlg::PostClose() {
    Post([this] { OnEngineStopped(); });
}

void CMainDlg::Announce(const std::string& line) {
    platform::Log(1, "CMainDlg - %s\n", line.c_str());
    if (options_.announce) options_.announce(line);
}

void CMainDlg::OnEngineStopped() {
    // Later calls do nothing: closed_ stays set.
    if (closed_) return;
    Announce("close");
    bridge_.Shutdown();
    closed_ = true;
    // A modal dialog still open (the login dialog of the start, or one opened
    // from a menu) runs a loop of its own that would keep the program alive.
    while (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        dialog->reject();
        // A dialog that is still the active modal after reject would keep this loop turning, so it
        // stops there.
        if (QApplication::activeModalWidget() == dialog) break;
    }
    // If no loop is running yet, closed_ keeps RunModal from entering one.
    if (loop_) loop_->exit(0);
}

void CMainDlg::PostQueuesRefresh() {
    Post([this] {
        if (dialogs_->QueuesOpen()) dialogs_->RefreshQueues();
    });
}

void CMainDlg::PostRestartNotice() {
    Post([this] { ShowRestartNotice(); });
}

void CMainDlg::ShowRestartNotice() {
    ShowMessage(Text("main.msg.rst", "To apply these changes you should restart the Tevra VoIP Client"));
}

void CMainDlg::GetViewFilter(bool& showLines, bool& showExtensions, bool& showSpeedDials) const {
    showLines = showLines_.load();
    showExtensions = showExtensions_.load();
    showSpeedDials = showSpeedDials_.load();
}

void CMainDlg::UpdateScrollRange(int count) {
    // Posted, so the launcher is called on the window's thread whichever thread reports the count.
    Post([this, count] { dialogs_->SetContactListEntryCount(count); });
}

void CMainDlg::ShowContactListPages(int page, int lastPage) {
    // At page 0 of lastPage 2, Prev Page is disabled and Next Page enabled; at page 2 it is the
    // other way round.
    actions_[cmd::kPrevPage]->setEnabled(page > 0);
    actions_[cmd::kNextPage]->setEnabled(page < lastPage);
}

void CMainDlg::RefreshContactLists() {
    // Posted as well, so the launcher refills the lists on the window's thread.
    Post([this] { dialogs_->RefreshContactLists(); });
}

IPhoneGui* CMainDlg::GetPhoneGui() { return phone_.get(); }

// A nonzero isAway marks the own presence as away.
void CMainDlg::UpdateOwnPresence(const PresenceEntry& entry) { phone_->UpdateOwnPresence(entry, entry.isAway != 0); }

void CMainDlg::OnCallPresence(const PresenceCallEntry& call) { phone_->OnCallPresence(call); }

ISpeedDialList& CMainDlg::GetSpeedDialList() {
    ISpeedDialList* list = dialogs_->SpeedDials();
    // A null list from the launcher is replaced by the window's own empty one, so callers always
    // get a reference.
    return list ? *list : *emptySpeedDials_;
}

void CMainDlg::ShowMessage(const std::string& text) {
    lastMessage_ = text;
    // While the window is hidden the box has no parent, so it shows on its own instead of tied to
    // a hidden window.
    auto* box = new QMessageBox(QMessageBox::Information, windowTitle(), QString::fromStdString(text),
                                QMessageBox::Ok, isVisible() ? this : nullptr);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, and WA_DeleteOnClose frees the box when it closes.
    box->open();
}

void CMainDlg::SetTrayBlocked(bool blocked) { tray_->SetMenuBlocked(blocked); }

void CMainDlg::setVisible(bool visible) {
    // Until something asks for the window, it lives only in the tray.
    if (visible && !mayShow_) return;
    QMainWindow::setVisible(visible);
}

void CMainDlg::closeEvent(QCloseEvent* event) {
    // The close box never ends the program; only Exit does.
    event->ignore();
    HideToTray();
}

void CMainDlg::HideToTray() {
    // Hiding needs both a system tray and the window's icon in it.
    if (TrayAvailable() && tray_->IsShown())
        hide();
    else
        showMinimized();  // no tray to come back from: the taskbar keeps it
}

void CMainDlg::ShowFromTray() {
    // A minimised window needs showNormal to come back to its normal size.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void CMainDlg::RestoreWindow() {
    // mayShow_ is set first, because the show in ShowFromTray goes through setVisible, which
    // refuses while it is false.
    mayShow_ = true;
    ShowFromTray();
}

void CMainDlg::OnTapiRequest(const std::string& destination) { callPaths_->Paths().OnTapiRequest(destination); }

void CMainDlg::OnHideShow() {
    // A window that is visible and not minimised is hidden; a hidden or minimised one is brought
    // back.
    if (isVisible() && !isMinimized()) {
        HideToTray();
    } else {
        mayShow_ = true;
        ShowFromTray();
    }
}

void CMainDlg::OnExit() {
    Announce("exit");
    mayShow_ = true;
    ShowFromTray();
    // The settings are saved before the phone is shut down or the window closed.
    options_.settings->Save();
    // With a running phone, its shutdown is left to bring the engine-stopped event.
    if (phone_->IsInitialized()) {
        phone_->Shutdown();
        return;
    }
    // Without a running phone nothing else sends the engine-stopped event,
    // and it is what stops the threads and closes the window.
    if (!PostDispatcherEvent(CEventDispatcher::EventEngineStopped, 0)) PostClose();
}
