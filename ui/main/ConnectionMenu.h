#pragma once
// The Connection submenu: one checkable item per connection profile, the
// active one checked, refilled each time the menu opens.
#include <QMenu>
#include <functional>
#include <vector>

#include "ui/main/CallAndLoginPaths.h"

// Replaces the menu's items; choosing one calls onSelect with its id.
void FillConnectionMenu(QMenu& menu, const std::vector<mainwin::ProfileMenuItem>& items,
                        const std::function<void(int id)>& onSelect);

// Refills menu from calls each time it is about to open.
void AttachConnectionMenu(QMenu& menu, CallAndLoginPaths& calls);
