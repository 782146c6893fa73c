#include "forms/ResultLines.h"

#include "draw/StatusColours.h"
#include "forms/Controls.h"

#include <QAccessible>
#include <QLayout>
#include <QMainWindow>
#include <QScopedValueRollback>
#include <QTime>

ResultLines::ResultLines(QMainWindow *window, NoticeLabel *notice, QLabel *result)
    : m_window(window)
    , m_notice(notice)
    , m_result(result)
    , m_description(result->accessibleDescription())
{
    m_result->setText(QStringLiteral("0"));
    const int oneLine = m_result->sizeHint().height();
    m_result->clear();
    m_result->setMinimumHeight(oneLine);
    m_result->setMaximumHeight(oneLine + 2 * m_result->fontMetrics().lineSpacing());
}

QString ResultLines::result() const
{
    return m_result->text();
}

QString ResultLines::notice() const
{
    return m_notice->isVisibleTo(m_window) ? m_notice->text() : QString();
}

void ResultLines::showResult(const QString &text, Tone tone, bool lasting)
{
    if (text.isEmpty())
        return;
    m_lasting = lasting ? text : QString();
    m_lastingTone = tone;
    show(text, tone);
}

void ResultLines::showCount(const QString &text)
{
    if (m_lasting.isEmpty())
        show(text, Tone::Plain);
    else
        show(m_lasting + QStringLiteral("; ") + text, m_lastingTone);
}

void ResultLines::show(const QString &text, Tone tone)
{
    const QScopedValueRollback fitting(m_fitting, true);
    if (tone == Tone::Fault) {
        const StatusColours colours = statusColours(printer::StatusClass::Fault);
        m_result->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; }")
                                    .arg(colours.fill.name(), colours.text.name()));
        m_result->setAccessibleDescription(QObject::tr("%1: a fault").arg(m_description));
    } else {
        m_result->setStyleSheet({});
        m_result->setAccessibleDescription(m_description);
    }
    m_result->setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))
                      + QStringLiteral("  ") + text);
    m_result->setToolTip(m_result->text());
    QAccessibleEvent changed(m_result, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
    fitHeight();
}

void ResultLines::showNotice(const QString &text)
{
    const QScopedValueRollback fitting(m_fitting, true);
    m_notice->announce(text);
    fitHeight();
}

void ResultLines::hideNotice()
{
    const QScopedValueRollback fitting(m_fitting, true);
    m_notice->hide();
    fitHeight();
}

void ResultLines::windowShown()
{
    if (m_askedHeight >= 0)
        return;
    m_baseHeight = m_window->height(); // as drawn, or as the operator left it last time
    m_askedHeight = m_window->height();
}

void ResultLines::windowResized(int height)
{
    // Not the height asked for: the operator's own, the new base.
    if (m_askedHeight >= 0 && !m_fitting && height != m_askedHeight) {
        m_baseHeight = height - m_extraHeight;
        m_askedHeight = height;
    }
}

// The window system applies a resize later: the height asked for, not the height now, is what
// counts.
void ResultLines::fitHeight()
{
    if (m_askedHeight < 0)
        return; // not shown yet
    // The notice and the result line share one column; the result line is laid out already.
    const int column = m_result->width();
    int extra = qMax(0,
                     qMin(m_result->maximumHeight(), m_result->heightForWidth(column))
                         - m_result->minimumHeight());
    QLayout *lines = m_window->centralWidget()->layout();
    if (m_notice->isVisibleTo(m_window))
        extra += m_notice->heightForWidth(column) + lines->spacing();
    m_extraHeight = extra;
    const int height = m_baseHeight + extra;
    if (height == m_askedHeight)
        return;
    m_askedHeight = height;
    // The window's least size follows its lines now, not at the next layout pass: a notice just
    // hidden must not hold the window at its height.
    lines->activate();
    m_window->layout()->activate();
    m_window->resize(m_window->width(), height);
}
