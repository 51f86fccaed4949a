/*
 * Lays out the About dialog. A framed panel holds the program icon beside the product name and
 * version, and an OK button below accepts the dialog. Titles and button text come through
 * DialogText with English fallbacks, and settings is passed on as given, including the header's
 * null default.
 */
#include "ui/dialogs/CAboutDlg.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/AppHelpers.h"
#include "ui/dialogs/DialogText.h"
#include "ui/widgets/StateIcons.h"

CAboutDlg::CAboutDlg(QWidget* parent, const CPhoneSettings* settings) : QDialog(parent) {
    setObjectName(QStringLiteral("about"));
    // Drops the title bar's help button.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(DialogText(settings, "dlg.ab.title", "About"));

    auto* icon = new QLabel(this);
    icon->setPixmap(icons::ProgramIcon(32));
    icon->setAlignment(Qt::AlignTop);
    auto* product = new QLabel(QStringLiteral("Tevra VoIP Client"), this);
    product->setObjectName(QStringLiteral("product"));
    product->setTextFormat(Qt::PlainText);
    // The version is plain text that can be selected with the mouse, so it can be copied.
    version_ = new QLabel(QString::fromStdString(GetVersionString()), this);
    version_->setObjectName(QStringLiteral("version"));
    version_->setTextFormat(Qt::PlainText);
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* texts = new QVBoxLayout;
    texts->addWidget(product);
    texts->addWidget(version_);
    // The stretch pins name and version to the top, level with the top-aligned icon.
    texts->addStretch(1);
    auto* inside = new QHBoxLayout(frame);
    inside->addWidget(icon);
    inside->addSpacing(8);
    inside->addLayout(texts, 1);

    ok_ = new QPushButton(DialogText(settings, "dlg.ab.btn.ok", "OK"), this);
    ok_->setObjectName(QStringLiteral("ok"));
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    layout->addLayout(buttons);
    setMinimumWidth(320);
}
