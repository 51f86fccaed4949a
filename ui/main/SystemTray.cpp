#include "ui/main/SystemTray.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include "ui/main/CommandIds.h"

CSystemTray::CSystemTray(std::function<QAction*(int)> commandAction, std::function<bool()> trayAvailable,
                         QObject* parent)
    : QObject(parent),
      commandAction_(std::move(commandAction)),
      menu_(std::make_unique<QMenu>()),
      trayAvailable_(std::move(trayAvailable)) {
    auto add = [this](QMenu* menu, int id) {
        if (QAction* action = commandAction_(id)) menu->addAction(action);
    };
    add(menu_.get(), cmd::kHideShow);
    hideShowEntry_ = commandAction_(cmd::kHideShow);
    add(menu_.get(), cmd::kLogin);
    menu_->addSeparator();
    statusMenu_ = menu_->addMenu(tr("S&tatus"));
    add(statusMenu_, cmd::kOnline);
    add(statusMenu_, cmd::kAway);
    queueMenu_ = menu_->addMenu(tr("&Queues"));
    add(queueMenu_, cmd::kQueueLogin);
    add(queueMenu_, cmd::kQueueLogout);
    add(menu_.get(), cmd::kSettings);
    menu_->addSeparator();
    add(menu_.get(), cmd::kExit);
    // On X11 the platform says when a notification area takes over the
    // screen; elsewhere it has no such signal and nothing is connected. Its
    // class is declared only in Qt's private headers: a QObject, its one base.
    QObject* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
    if (native && native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0)
        connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(OnTrayWindowChanged()));
}

CSystemTray::~CSystemTray() { DeleteIcon(); }

bool CSystemTray::AddIcon(const QIcon& icon, const QString& tooltip) {
    if (!icon_) {
        icon_ = new QSystemTrayIcon(this);
        connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick) OnDoubleClick();
            if (reason == QSystemTrayIcon::Trigger) OnClick();
        });
        connect(icon_, &QSystemTrayIcon::messageClicked, this, [this] {
            if (!blocked_) emit BalloonClicked();
        });
    }
    icon_->setIcon(icon);
    icon_->setContextMenu(blocked_ ? nullptr : menu_.get());
    SetTooltip(tooltip);
    wanted_ = true;
    if (trayAvailable_()) ShowIcon();
    return shown_;
}

void CSystemTray::ShowIcon() {
    // Shown anew, so Qt docks it into the notification area there is now.
    icon_->hide();
    icon_->show();
    shown_ = true;
}

void CSystemTray::TrayMayHaveChanged() {
    if (!wanted_ || !icon_) return;
    if (trayAvailable_()) ShowIcon();
    else shown_ = false;
}

void CSystemTray::OnTrayWindowChanged() { TrayMayHaveChanged(); }

bool CSystemTray::DeleteIcon() {
    if (icon_) icon_->hide();
    wanted_ = false;
    shown_ = false;
    return true;
}

void CSystemTray::SetTooltip(const QString& tooltip) {
    if (icon_) icon_->setToolTip(tooltip.left(kTooltipMax));
}

bool CSystemTray::PopBalloon(const QString& text, const QString& title, int timeoutSeconds) {
    if (!shown_ || !QSystemTrayIcon::supportsMessages()) return false;
    icon_->showMessage(title.left(kBalloonTitleMax), text.left(kBalloonTextMax), QSystemTrayIcon::Information,
                       timeoutSeconds * 1000);
    balloonShown_ = true;
    return true;
}

bool CSystemTray::ClearBalloon() {
    if (!shown_ || !balloonShown_) return true;
    // There is no call to withdraw a message; an icon shown anew has none.
    icon_->hide();
    icon_->show();
    balloonShown_ = false;
    return true;
}

void CSystemTray::SetMenuBlocked(bool blocked) {
    blocked_ = blocked;
    // A right click on a blocked icon shows nothing at all: the icon leaves
    // the menu to the desktop, which would otherwise still pop it up.
    if (blocked) menu_->hide();
    if (icon_) icon_->setContextMenu(blocked ? nullptr : menu_.get());
}

QMenu* CSystemTray::ContextMenu() const { return icon_ ? icon_->contextMenu() : nullptr; }

void CSystemTray::SetMenuTexts(const QString& hideShow, const QString& status, const QString& queues) {
    // The Hide/Show entry is the window's own action; only the tray menu shows
    // it, so its caption is the tray's text.
    if (hideShowEntry_) hideShowEntry_->setText(hideShow);
    statusMenu_->setTitle(status);
    queueMenu_->setTitle(queues);
    if (hideShowEntry_) {
        QFont font = hideShowEntry_->font();
        font.setBold(defaultCommand_ == cmd::kHideShow);
        hideShowEntry_->setFont(font);
    }
}

void CSystemTray::OnDoubleClick() {
    if (blocked_ || defaultCommand_ == 0) return;
    if (QAction* action = commandAction_(defaultCommand_)) action->trigger();
}

void CSystemTray::OnClick() {
    if (!blocked_) emit Clicked();
}
