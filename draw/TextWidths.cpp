#include "draw/TextWidths.h"

namespace {

QFont boldOf(QFont font)
{
    font.setBold(true);
    return font;
}

} // namespace

TextWidths::TextWidths(const QFont &font)
    : m_font(font)
    , m_metrics(font)
    , m_boldMetrics(boldOf(font))
    , m_height(m_metrics.height())
{ }

double TextWidths::width(const QString &text, bool bold)
{
    QHash<QString, double> &widths = bold ? m_boldWidths : m_widths;
    if (const auto known = widths.constFind(text); known != widths.cend())
        return *known;
    bound(widths);
    ++m_measured;
    const double measured = (bold ? m_boldMetrics : m_metrics).horizontalAdvance(text);
    widths.insert(text, measured);
    return measured;
}

QString TextWidths::elided(const QString &text, Qt::TextElideMode mode, double width, bool bold)
{
    const Elided key{text, int(mode), width, bold};
    if (const auto known = m_elided.constFind(key); known != m_elided.cend())
        return *known;
    bound(m_elided);
    ++m_measured;
    QString made = (bold ? m_boldMetrics : m_metrics).elidedText(text, mode, width);
    m_elided.insert(key, made);
    return made;
}
