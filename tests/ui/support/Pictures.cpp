#include "support/Pictures.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace tevra::test {

QString PictureDir() { return QStringLiteral(TEVRA_PICTURE_DIR); }

QString SavePicture(QWidget& widget, const QString& name) {
    // Layouts settle only after the event loop has run once.
    widget.ensurePolished();
    QApplication::processEvents();
    QDir().mkpath(PictureDir());
    const QString path = PictureDir() + "/" + name + ".png";
    return widget.grab().save(path) ? path : QString();
}

}  // namespace tevra::test
