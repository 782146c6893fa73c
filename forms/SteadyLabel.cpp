#include "forms/SteadyLabel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>

#include <utility>

namespace {

bool digitsAllAsWide(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) != zero)
            return false;
    }
    return true;
}

// What decides how a text breaks into lines: digits all as wide are all alike.
QString shapeOf(QString text, bool evenDigits)
{
    if (evenDigits) {
        for (QChar &c : text) {
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                c = QLatin1Char('1');
        }
    }
    return text;
}

} // namespace

SteadyLabel::SteadyLabel(QLabel *label, QLayout *layout)
    : QWidget(label->parentWidget())
    , m_label(label)
{
    setSizePolicy(label->sizePolicy());
    setMinimumSize(label->minimumSize());
    setMaximumSize(label->maximumSize());
    delete layout->replaceWidget(label, this);
    // Without a layout of its own, the label's requests for room come here as an event.
    label->setParent(this);
    label->show();
}

QSize SteadyLabel::sizeHint() const
{
    return m_label->sizeHint();
}

QSize SteadyLabel::minimumSizeHint() const
{
    return m_label->minimumSizeHint();
}

bool SteadyLabel::hasHeightForWidth() const
{
    return m_label->hasHeightForWidth();
}

int SteadyLabel::heightForWidth(int width) const
{
    return m_label->heightForWidth(width);
}

bool SteadyLabel::event(QEvent *event)
{
    // Hidden, the label's requests are not sent here: its text may have moved on meanwhile.
    if (event->type() == QEvent::Show)
        askRoomIfReshaped();
    if (event->type() != QEvent::LayoutRequest)
        return QWidget::event(event);
    askRoomIfReshaped();
    return true;
}

void SteadyLabel::askRoomIfReshaped()
{
    const bool fontChanged = m_label->font() != m_font;
    if (fontChanged) {
        m_font = m_label->font();
        m_evenDigits = digitsAllAsWide(m_font);
    }
    QString shape = shapeOf(m_label->text(), m_evenDigits);
    if (fontChanged || shape != m_shape) {
        m_shape = std::move(shape);
        updateGeometry();
    }
}

void SteadyLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_label->setGeometry(rect());
}
