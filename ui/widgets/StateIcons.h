#pragma once
// The window's small pictures, painted rather than loaded so the program
// carries no image files: the 16 x 16 state icons of the contact lists (in
// the order of contacts::StateIcon), the program's icon and the call buttons.
#include <QIcon>
#include <QPixmap>
#include <QPolygonF>
#include <vector>

namespace icons {

// A transparent square to paint an icon on.
QPixmap BlankPixmap(int size);
// A five-pointed star, one point straight up: the speed-dial mark of every list
// and of the toolbar.
QPolygonF StarPolygon(QPointF centre, qreal outerRadius, qreal innerRadius);

QIcon StateIcon(int index);
const std::vector<QIcon>& StateIcons();

QPixmap ProgramIcon(int size);

enum class CallAction { Answer, HangUp, VoiceMail };
QIcon CallActionIcon(CallAction action);

}  // namespace icons
