#pragma once
// The icon in the notification area: its menu (Hide/Show, Login, Status,
// Queues, Settings, Exit), its balloon, and the double-click that runs the
// menu's default command. Where the desktop has no notification area the
// icon is never shown and the window must not hide itself into it.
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

    // commandAction: the window's action of a command id (shared with its menus).
    explicit CSystemTray(std::function<QAction*(int)> commandAction, QObject* parent = nullptr);
    ~CSystemTray() override;

    // trayAvailable: what the desktop offers (overridable for tests).
    bool AddIcon(const QIcon& icon, const QString& tooltip, bool trayAvailable);
    bool DeleteIcon();
    bool IsShown() const { return shown_; }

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
    QSystemTrayIcon* icon_ = nullptr;
    bool shown_ = false;
    bool blocked_ = false;
    bool balloonShown_ = false;
    int defaultCommand_ = 0;
};
