#pragma once
// The main window's menu bar. Showing or hiding it changes the window's
// height and where the panel sits, so a real change of visibility is
// reported once; showing it when it is shown already reports nothing.
#include <QMenuBar>

#include <functional>

class MyMenuBar : public QMenuBar {
    Q_OBJECT
public:
    explicit MyMenuBar(QWidget* parent = nullptr);

    void setVisible(bool visible) override;
    // Called with the new visibility after a real change.
    void SetVisibilityChanged(std::function<void(bool)> changed) { changed_ = std::move(changed); }
    // The visibility the user chose, whether or not the window is on screen.
    bool Shown() const { return shown_; }

private:
    std::function<void(bool)> changed_;
    bool shown_ = true;
};
