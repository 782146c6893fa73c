/*
 * Asks for a name in a modal dialog and hands it back trimmed. The text that enables OK and the
 * text ask() returns both come from operatorName(), so an accepted dialog cannot yield a blank
 * name.
 */
#include "forms/fOperator.h"

#include "forms/Controls.h"
#include "forms/Fonts.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kNamePixels = 28;
}

TfrmOperator::TfrmOperator(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmOperator"));
    setWindowTitle(tr("Operator"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(tr("&Operator: your name, or scan your badge"), this);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("txtOperator"));
    m_name->setAccessibleName(tr("Operator"));
    m_name->setFont(designFont(kNamePixels));
    // Measured after setFont, since the metrics follow the field's current font: room for 24
    // average characters at the large size.
    m_name->setMinimumWidth(m_name->fontMetrics().averageCharWidth() * 24);
    m_name->setValidator(new SingleLineValidator(m_name));
    label->setBuddy(m_name);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    // The field starts empty and textChanged has not fired yet, so the first state is set by hand.
    m_ok->setEnabled(false);
    layout->addWidget(label);
    layout->addWidget(m_name);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A report must name someone: OK, and so a scanner's Enter, waits for a name.
    connect(m_name, &QLineEdit::textChanged, this,
            [this] { m_ok->setEnabled(!operatorName().isEmpty()); });
}

QString TfrmOperator::operatorName() const
{
    return m_name->text().trimmed();
}

// Blocks until the dialog closes. Cancel gives nullopt, not an empty string.
std::optional<QString> TfrmOperator::ask(QWidget *parent)
{
    TfrmOperator dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.operatorName();
}
