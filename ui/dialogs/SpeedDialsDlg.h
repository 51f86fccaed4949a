#pragma once
// The Speed dials dialog: the user's speed dials in an editable list. Add
// appends a row to edit in place, Remove deletes the selected rows. Close
// puts the rows, in their order, into the list it was given; Cancel leaves
// that list alone. Saving the list to its file is the opener's part.
#include <QDialog>

class CPhoneSettings;
class CReportCtrl;
class QPushButton;
class SpeedDialList;

class CSpeedDialsDlg : public QDialog {
    Q_OBJECT
public:
    // list: may be null (then Close changes nothing). settings: where the
    // texts come from; null for the English ones.
    CSpeedDialsDlg(QWidget* parent, SpeedDialList* list, const CPhoneSettings* settings);

    CReportCtrl* List() const { return list_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* RemoveButton() const { return remove_; }
    QPushButton* CloseButton() const { return close_; }
    QPushButton* CancelButton() const { return cancel_; }

    void OnAdd();
    void OnRemove();
    void accept() override;

private:
    SpeedDialList* speedDials_ = nullptr;
    QString newEntryText_;
    CReportCtrl* list_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
