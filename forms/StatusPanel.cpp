#include "forms/StatusPanel.h"

#include "draw/StatusColours.h"

#include <QLabel>
#include <QStatusBar>
#include <QStyle>

namespace {

QStyle::StandardPixmap statusIcon(printer::StatusClass kind)
{
    switch (kind) {
    case printer::StatusClass::Ready:
        return QStyle::SP_DialogApplyButton;
    case printer::StatusClass::Waiting:
        return QStyle::SP_MessageBoxInformation;
    case printer::StatusClass::Fault:
        break;
    }
    return QStyle::SP_MessageBoxCritical;
}

} // namespace

StatusPanel::StatusPanel(QStatusBar *bar)
    : m_icon(new QLabel(bar))
    , m_panel(new QLabel(bar))
{
    m_icon->setObjectName(QStringLiteral("statusIcon"));
    bar->addWidget(m_icon);
    m_panel->setObjectName(QStringLiteral("statusPanel"));
    // A long status text must not widen the window's minimum size at every reply.
    m_panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(m_panel, 1);
}

QString StatusPanel::text() const
{
    return m_panel->text();
}

// Restyled only when the class changes: every poll's answer comes here, and a style sheet or an
// icon costs more than the rest of the poll.
void StatusPanel::show(const QString &text, std::optional<int> status)
{
    if (m_panel->text() != text)
        m_panel->setText(text);
    const std::optional<printer::StatusClass> kind
        = status ? std::optional(printer::statusClass(*status)) : std::nullopt;
    if (kind == m_class)
        return;
    m_class = kind;
    if (!kind) {
        m_panel->setStyleSheet({});
        m_panel->setAccessibleDescription({});
        m_icon->clear();
        return;
    }
    const StatusColours colours = statusColours(*kind);
    m_panel->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; padding: 0 6px; font-weight: bold; }")
            .arg(colours.fill.name(), colours.text.name()));
    m_panel->setAccessibleDescription(printer::statusClassName(*kind));
    const int size = m_panel->fontMetrics().height();
    m_icon->setPixmap(m_panel->style()->standardIcon(statusIcon(*kind)).pixmap(size, size));
}

void StatusPanel::setToolTip(const QString &text)
{
    m_panel->setToolTip(text);
}
