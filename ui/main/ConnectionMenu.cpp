/*
 * Builds the Connection submenu from CallAndLoginPaths. AttachConnectionMenu hooks aboutToShow, so
 * each opening asks calls.ConnectionMenu() for fresh items, and FillConnectionMenu rebuilds the
 * actions from them. A chosen action hands its profile id back to calls.OnSelectProfile.
 */
#include "ui/main/ConnectionMenu.h"

#include <QAction>

void FillConnectionMenu(QMenu& menu, const std::vector<mainwin::ProfileMenuItem>& items,
                        const std::function<void(int id)>& onSelect) {
    menu.clear();
    for (const mainwin::ProfileMenuItem& item : items) {
        // Profile names are the user's own text: no mnemonics taken from them.
        QString caption = QString::fromStdString(item.caption);
        // A doubled ampersand shows as one; "R&D" would otherwise underline the D and lose the
        // ampersand.
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* action = menu.addAction(caption);
        action->setData(item.id);
        action->setCheckable(true);
        action->setChecked(item.checked);
        action->setStatusTip(QString::fromStdString(item.caption));
        // The id is copied out because item is gone once the loop moves on.
        const int id = item.id;
        QObject::connect(action, &QAction::triggered, &menu, [onSelect, id] {
            if (onSelect) onSelect(id);
        });
    }
}

void AttachConnectionMenu(QMenu& menu, CallAndLoginPaths& calls) {
    QObject::connect(&menu, &QMenu::aboutToShow, &menu, [&menu, &calls] {
        FillConnectionMenu(menu, calls.ConnectionMenu(), [&calls](int id) { calls.OnSelectProfile(id); });
    });
}
