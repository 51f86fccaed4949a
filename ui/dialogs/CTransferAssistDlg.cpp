/*
 * Runs the transfer assistant as a modal dialog: TransferAssistant decides each step, and this
 * class shows its title, prompt and button text and forwards the typed extension. Begin() starts
 * the assistant once, and exec() calls it before entering the loop. Every way out (the buttons,
 * Enter, Escape, the close box and reject) goes through OnTransfer or OnCancel into End(), which
 * closes the dialog as Accepted. The ended_ flag ignores any input that arrives after the end.
 */
#include "ui/dialogs/CTransferAssistDlg.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/AppHelpers.h"
#include "ui/dialogs/DialogText.h"

CTransferAssistDlg::CTransferAssistDlg(QWidget* parent, ITransferLines& lines, TransferAssistant::Mode mode,
                                       const CPhoneSettings* settings)
    : QDialog(parent), assistant_(lines, mode), settings_(settings) {
    setObjectName(QStringLiteral("transferAssistant"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);

    prompt_ = new QLabel(this);
    prompt_->setObjectName(QStringLiteral("prompt"));
    prompt_->setTextFormat(Qt::PlainText);
    extensionLabel_ = new QLabel(this);
    extensionLabel_->setTextFormat(Qt::PlainText);
    extension_ = new QLineEdit(this);
    extension_->setObjectName(QStringLiteral("extension"));
    extension_->setMaxLength(254);
    extensionLabel_->setBuddy(extension_);
    action_ = new QPushButton(this);
    action_->setObjectName(QStringLiteral("action"));
    // Neither button is auto-default, so Enter reaches keyPressEvent and is not taken as a button
    // click.
    action_->setAutoDefault(false);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setAutoDefault(false);

    auto* fields = new QGridLayout;
    fields->addWidget(extensionLabel_, 0, 0);
    fields->addWidget(extension_, 0, 1);
    fields->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(action_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt_);
    layout->addLayout(fields);
    layout->addStretch(1);
    layout->addLayout(buttons);

    extensionLabel_->setText(DialogText(settings_, "dlg.xfer.extension", "To extension"));
    cancel_->setText(DialogText(settings_, "dlg.xfer.cancel", "Cancel"));
    // This shows the texts for the assistant's state before Start(); Begin() shows them again
    // afterwards.
    ShowStep();
    setMinimumWidth(260);

    connect(action_, &QPushButton::clicked, this, &CTransferAssistDlg::OnTransfer);
    connect(cancel_, &QPushButton::clicked, this, &CTransferAssistDlg::OnCancel);
    connect(extension_, &QLineEdit::textEdited, this, &CTransferAssistDlg::OnTextEdited);
}

void CTransferAssistDlg::Begin() {
    // started_ makes a second Begin(), for example from exec() after a non-modal opener already
    // called it, do nothing.
    if (started_) return;
    started_ = true;
    assistant_.Start();
    ShowStep();
}

int CTransferAssistDlg::exec() {
    Begin();
    extension_->setFocus();
    return QDialog::exec();
}

void CTransferAssistDlg::ShowStep() {
    const auto text = [this](TransferAssistant::Text t) { return DialogText(settings_, t.key, t.english); };
    setWindowTitle(text(assistant_.Title()));
    prompt_->setText(text(assistant_.Prompt()));
    action_->setText(text(assistant_.ButtonText()));
}

void CTransferAssistDlg::OnTextEdited(const QString& text) {
    const std::string typed = text.toStdString();
    const std::string kept = FilterDialString(typed);
    // textEdited fires only for user edits, so the setText below does not call this handler again.
    if (kept == typed) return;
    // The caret stays behind the characters before it that were kept.
    const int cursor = extension_->cursorPosition();
    // The caret goes to the filtered length of the text before it; if the caret was at 4 and one
    // of those four characters was dropped, it moves to 3.
    const std::string before = FilterDialString(text.left(cursor).toStdString());
    extension_->setText(QString::fromStdString(kept));
    extension_->setCursorPosition(static_cast<int>(before.size()));
}

void CTransferAssistDlg::OnTransfer() {
    if (ended_) return;
    // A false result means the assistant moved to another step, whose texts are shown next; true
    // means the transfer is finished.
    if (assistant_.Transfer(extension_->text().toStdString())) {
        End();
        return;
    }
    ShowStep();
}

void CTransferAssistDlg::OnCancel() {
    if (ended_) return;
    assistant_.Cancel();
    End();
}

void CTransferAssistDlg::End() {
    ended_ = true;
    // Cancelling also ends as Accepted, so an opener cannot tell the outcome from exec()'s return
    // value.
    done(QDialog::Accepted);
}

void CTransferAssistDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: OnTransfer(); break;
        case Qt::Key_Escape: OnCancel(); break;
        default: QDialog::keyPressEvent(event); return;
    }
    event->accept();
}

void CTransferAssistDlg::closeEvent(QCloseEvent* event) {
    OnCancel();
    event->accept();
}

// Routing reject() here keeps QDialog from closing as Rejected on its own and makes the assistant
// cancel first.
void CTransferAssistDlg::reject() { OnCancel(); }
