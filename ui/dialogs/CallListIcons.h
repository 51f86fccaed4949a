#pragma once
// The small (16 by 16) images of the history, queues and speed-dial lists,
// drawn here so the program ships no bitmap files for them.
#include <QIcon>
#include <QList>

// 0 a call that was connected, 1 one that was not.
QList<QIcon> HistoryCallIcons();
// 0 agent, 1 waiting call, 2 queue, 3 call being served.
QList<QIcon> QueueIcons();
// 0 speed dial.
QList<QIcon> SpeedDialIcons();
