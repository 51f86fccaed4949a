#pragma once
// Pictures of windows and dialogs for a person to look at: written to
// <build>/pictures/<name>.png. Returns the file written, empty on failure.
// Under ThreadSanitizer nothing is written (see Pictures.cpp) and the
// returned text says so.
#include <QString>

class QWidget;

namespace tevra::test {
QString SavePicture(QWidget& widget, const QString& name);
QString PictureDir();
}
