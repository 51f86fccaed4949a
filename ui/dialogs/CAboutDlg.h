#pragma once
// The About box: the program's icon, its name and its version.
#include <QDialog>

class CPhoneSettings;
class QLabel;
class QPushButton;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent, const CPhoneSettings* settings = nullptr);

    QLabel* VersionLabel() const { return version_; }
    QPushButton* OkButton() const { return ok_; }

private:
    QLabel* version_;
    QPushButton* ok_;
};
