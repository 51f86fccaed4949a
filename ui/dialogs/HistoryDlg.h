#pragma once
// The Call history dialog: the calls of the history, newest first, with
// Redial for the latest outgoing call and a double-click that calls the other
// party of a row. Modal; both ways of calling close it.
//
// The opener passes the window's history (copied here: rows the phone adds
// while the dialog is open do not shift the ones shown), the user's own
// number as the phone model holds it, and how to place a call.
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "ui/dialogs/HistoryRows.h"
#include "ui/model/HistoryEntry.h"

class CPhoneSettings;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class CHistoryDlg : public QDialog {
    Q_OBJECT
public:
    using MakeCall = std::function<void(const std::string& number)>;

    // settings: where the texts come from; null for the English ones.
    CHistoryDlg(QWidget* parent, const std::vector<HistoryEntry>& history, std::string ownNumber, MakeCall makeCall,
                const CPhoneSettings* settings);

    QTreeWidget* List() const { return list_; }
    QPushButton* RedialButton() const { return redial_; }
    QPushButton* CloseButton() const { return close_; }

    void OnRedial();
    void OnDoubleClick(QTreeWidgetItem* item);

private:
    std::vector<HistoryEntry> history_;
    std::string ownNumber_;
    MakeCall makeCall_;
    HistoryView view_;
    QTreeWidget* list_ = nullptr;
    QPushButton* redial_ = nullptr;
    QPushButton* close_ = nullptr;
};
