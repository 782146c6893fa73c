/*
 * Looks texts up in hashes keyed by the text itself, regular and bold apart, and computes only
 * what is missing: advance widths, elided forms and laid-out glyphs. Each miss first makes room in
 * its hash, adds one to the count of measured texts and stores the result. Drawing takes its
 * horizontal place from the cached width, so the first draw of a new text counts twice, once for
 * its glyphs and once for its width.
 */
#include "draw/TextWidths.h"

#include <QPainter>

namespace {

QFont boldOf(QFont font)
{
    font.setBold(true);
    return font;
}

} // namespace

TextWidths::TextWidths(const QFont &font)
    : m_font(font)
    , m_boldFont(boldOf(font))
    , m_metrics(font)
    , m_boldMetrics(m_boldFont)
    , m_height(m_metrics.height())
{ }

double TextWidths::width(const QString &text, bool bold)
{
    QHash<QString, double> &widths = bold ? m_boldWidths : m_widths;
    if (const auto known = widths.constFind(text); known != widths.cend())
        return *known;
    // Room is made before the insert: clearing afterwards would throw away the entry just
    // measured. At 512 entries the whole hash goes, not the oldest ones.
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

void TextWidths::draw(QPainter &painter, const QRectF &rect, Qt::Alignment align,
                      const QString &text, bool bold)
{
    QHash<QString, QStaticText> &shaped = bold ? m_boldShaped : m_shaped;
    auto known = shaped.find(text);
    if (known == shaped.end()) {
        bound(shaped);
        ++m_measured;
        QStaticText made(text);
        made.setTextFormat(Qt::PlainText);
        made.prepare(QTransform(), bold ? m_boldFont : m_font);
        known = shaped.insert(text, made);
    }
    const double textWidth = width(text, bold);
    // Anything but right or centre falls back to left. In a rect from 10 to 110, a text 40 wide
    // starts at 70 aligned right and at 40 centred.
    const double x = align & Qt::AlignRight ? rect.right() - textWidth
        : align & Qt::AlignHCenter          ? rect.left() + (rect.width() - textWidth) / 2
                                            : rect.left();
    const double y = align & Qt::AlignBottom ? rect.bottom() - m_height
        : align & Qt::AlignVCenter           ? rect.top() + (rect.height() - m_height) / 2
                                             : rect.top();
    painter.drawStaticText(QPointF(x, y), *known);
}
