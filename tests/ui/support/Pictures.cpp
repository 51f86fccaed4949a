#include "support/Pictures.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace tevra::test {

QString PictureDir() { return QStringLiteral(TEVRA_PICTURE_DIR); }

QString SavePicture(QWidget& widget, const QString& name) {
#if defined(__SANITIZE_THREAD__)
    // A grab converts images on Qt's own worker threads, which synchronise
    // inside the uninstrumented Qt libraries where ThreadSanitizer cannot see
    // it. The pictures are for people and come from the other builds.
    (void)widget;
    return PictureDir() + "/" + name + ".png (not saved under ThreadSanitizer)";
#else
    // Layouts settle only after the event loop has run once.
    widget.ensurePolished();
    QApplication::processEvents();
    QDir().mkpath(PictureDir());
    const QString path = PictureDir() + "/" + name + ".png";
    return widget.grab().save(path) ? path : QString();
#endif
}

}  // namespace tevra::test
