#pragma once
// The icon in the notification area: its menu (Hide/Show, Login, Status,
// Queues, Settings, Exit), its balloon, and the double-click that runs the
// menu's default command. Where the desktop has no notification area the
// icon is not shown and the window must not hide itself into it; the icon
// waits for one and shows when a notification area appears (a desktop whose
// panel starts after the program).
#include <QObject>

#include <functional>
#include <map>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QIcon;

class CSystemTray : public QObject {
    Q_OBJECT
public:
    static constexpr int kBalloonTextMax = 255;
    static constexpr int kBalloonTitleMax = 63;
    static constexpr int kTooltipMax = 127;

    // commandAction: the window's action of a command id (shared with its
    // menus). trayAvailable: whether the desktop has a notification area now,
    // as the window judges it, so both agree on whether to hide into it.
    CSystemTray(std::function<QAction*(int)> commandAction, std::function<bool()> trayAvailable,
                QObject* parent = nullptr);
    ~CSystemTray() override;

    // Shows the icon, now where the desktop has a notification area, else
    // once one appears; false when it is not shown yet.
    bool AddIcon(const QIcon& icon, const QString& tooltip);
    bool DeleteIcon();
    bool IsShown() const { return shown_; }

    // The desktop's notification area may have come or gone (Qt tells us on
    // X11): an icon that waits for one is shown where there is one now.
    void TrayMayHaveChanged();

    bool PopBalloon(const QString& text, const QString& title, int timeoutSeconds);
    bool ClearBalloon();

    void SetDefaultMenuItem(int commandId) { defaultCommand_ = commandId; }
    int DefaultMenuItem() const { return defaultCommand_; }
    // While a modal dialog of the window is open the icon ignores the user.
    void SetMenuBlocked(bool blocked);
    bool MenuBlocked() const { return blocked_; }
    void SetTooltip(const QString& tooltip);

    // The localised captions of the menu's own entries (position 0, 3, 4).
    void SetMenuTexts(const QString& hideShow, const QString& status, const QString& queues);
    QMenu* Menu() const { return menu_.get(); }
    // The menu the desktop pops up on a right click; none while blocked.
    QMenu* ContextMenu() const;

    // The icon's mouse events, as the desktop reports them.
    void OnDoubleClick();
    void OnClick();

private slots:
    void OnTrayWindowChanged();

signals:
    // A single click: the window comes to the front.
    void Clicked();
    void BalloonClicked();

private:
    std::function<QAction*(int)> commandAction_;
    std::unique_ptr<QMenu> menu_;
    QMenu* statusMenu_ = nullptr;
    QMenu* queueMenu_ = nullptr;
    QAction* hideShowEntry_ = nullptr;
    void ShowIcon();

    std::function<bool()> trayAvailable_;
    QSystemTrayIcon* icon_ = nullptr;
    bool wanted_ = false;  // AddIcon called and no DeleteIcon since
    bool shown_ = false;
    bool blocked_ = false;
    bool balloonShown_ = false;
    int defaultCommand_ = 0;
};
