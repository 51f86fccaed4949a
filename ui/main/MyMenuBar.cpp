#include "ui/main/MyMenuBar.h"

MyMenuBar::MyMenuBar(QWidget* parent) : QMenuBar(parent) {}

void MyMenuBar::setVisible(bool visible) {
    QMenuBar::setVisible(visible);
    // isVisible() is false for every child of a hidden window, so the
    // explicit hidden state is what tells the user's choice.
    const bool shown = !isHidden();
    if (shown == shown_) return;
    shown_ = shown;
    if (changed_) changed_(shown);
}
