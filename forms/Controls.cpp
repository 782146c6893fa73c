#include "forms/Controls.h"

#include <QAbstractButton>

#include <algorithm>

QValidator::State SingleLineValidator::validate(QString &input, int &pos) const
{
    const auto isLineBreak = [](QChar c) {
        return c == u'\r' || c == u'\n';
    };
    pos -= int(std::count_if(input.cbegin(), input.cbegin() + pos, isLineBreak));
    input.removeIf(isLineBreak);
    return Acceptable;
}

BusyButton::BusyButton(QAbstractButton *button)
    : m_button(button)
    , m_hadFocus(button->window()->focusWidget() == button)
{
    m_button->setEnabled(false);
}

void BusyButton::enableAgain()
{
    m_button->setEnabled(true);
    if (m_hadFocus)
        m_button->setFocus(Qt::OtherFocusReason);
}
