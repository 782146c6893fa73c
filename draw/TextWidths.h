#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QStaticText>
#include <QString>

class QPainter;
class QRectF;

// Texts of one font measured and shaped once: a view painting again and again (while following,
// several times a second) keeps one across its paints, and nearly all it draws there, the rows'
// names, the legend, the scale, the title, the figures, was measured and laid out by the paint
// before. Shaping a text is most of what measuring or drawing it costs.
class TextWidths
{
public:
    explicit TextWidths(const QFont &font = QFont());

    const QFont &font() const { return m_font; }
    double height() const { return m_height; }
    // QFontMetricsF's horizontalAdvance and elidedText, in the font or its bold.
    double width(const QString &text, bool bold = false);
    QString elided(const QString &text, Qt::TextElideMode mode, double width, bool bold = false);
    // As QPainter::drawText(rect, align, text) draws a text that fits (the painter's font is this
    // one, or its bold), from the glyphs laid out the first time.
    void draw(QPainter &painter, const QRectF &rect, Qt::Alignment align, const QString &text,
              bool bold = false);
    // How many texts it has measured or laid out: what a paint asked for and was not known yet.
    qsizetype measured() const { return m_measured; }

private:
    struct Elided
    {
        QString text;
        int mode = 0;
        double width = 0;
        bool bold = false;
        friend bool operator==(const Elided &, const Elided &) = default;
    };
    friend size_t qHash(const Elided &key, size_t seed)
    {
        return qHashMulti(seed, key.text, key.mode, key.width, key.bold);
    }
    // What a long follow keeps is bounded: the axis's labels move on with the clock.
    template<typename Cache> static void bound(Cache &cache)
    {
        if (cache.size() >= kMost)
            cache.clear();
    }
    static constexpr qsizetype kMost = 512;

    QFont m_font;
    QFont m_boldFont;
    QFontMetricsF m_metrics;
    QFontMetricsF m_boldMetrics;
    double m_height = 0;
    qsizetype m_measured = 0;
    QHash<QString, double> m_widths;
    QHash<QString, double> m_boldWidths;
    QHash<Elided, QString> m_elided;
    QHash<QString, QStaticText> m_shaped;
    QHash<QString, QStaticText> m_boldShaped;
};
