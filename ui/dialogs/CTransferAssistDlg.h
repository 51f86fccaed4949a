#pragma once
// The transfer assistant dialog: the extension to transfer to (or to call
// first), a prompt, and the Transfer/Call and Cancel buttons. The steps are
// TransferAssistant's; the dialog only shows them.
#include <QDialog>

#include "ui/dialogs/TransferAssistant.h"

class CPhoneSettings;
class QLabel;
class QLineEdit;
class QPushButton;

class CTransferAssistDlg : public QDialog {
    Q_OBJECT
public:
    CTransferAssistDlg(QWidget* parent, ITransferLines& lines, TransferAssistant::Mode mode,
                       const CPhoneSettings* settings = nullptr);

    // Starts the assistant, then shows the dialog; opening it holds the call
    // or takes the consultation line off hook. Ends accepted in every path.
    int exec() override;
    // Starts the assistant without running a loop (for a non-modal opener).
    void Begin();

    const TransferAssistant& Assistant() const { return assistant_; }
    QLineEdit* ExtensionEdit() const { return extension_; }
    QPushButton* ActionButton() const { return action_; }
    QPushButton* CancelButton() const { return cancel_; }
    QLabel* Prompt() const { return prompt_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void OnTransfer();
    void OnCancel();
    void OnTextEdited(const QString& text);
    void ShowStep();
    void End();

    TransferAssistant assistant_;
    const CPhoneSettings* settings_;
    QLineEdit* extension_;
    QLabel* extensionLabel_;
    QLabel* prompt_;
    QPushButton* action_;
    QPushButton* cancel_;
    bool started_ = false;
    bool ended_ = false;
};
