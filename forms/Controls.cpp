/*
 * These widget helpers keep a form's controls within bounds, preserve focus while a button is
 * busy, and make a notice audible to screen readers. For the last of these, a factory registered
 * at application start gives Qt an accessible interface for each notice label. The label changes
 * its text first and then raises events, and the interface reads that text back as its name.
 */
#include "forms/Controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>

#include <QAbstractButton>
#include <QComboBox>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>

#include <algorithm>

QToolButton *addStatusButton(QStatusBar *bar, const char *name, const QString &text,
                             const QString &toolTip)
{
    auto *button = new QToolButton(bar);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(text);
    button->setAutoRaise(true);
    button->setToolTip(toolTip);
    bar->addPermanentWidget(button);
    return button;
}

void fitButtonsToCaptions(QWidget *panel)
{
    for (QPushButton *button : panel->findChildren<QPushButton *>()) {
        const QFontMetrics metrics = button->fontMetrics();
        // A character's room either side of the caption, more than the style's frame and margin.
        const int caption
            = metrics.horizontalAdvance(button->text()) + 2 * metrics.averageCharWidth();
        // The minimum width wins over a short caption: with a minimum of 50, text 20 wide and an
        // average character of 6, the caption needs 32 and the cap is 50.
        button->setMaximumWidth(qMax(button->minimumWidth(), caption));
    }
}

void chooseStoredEntry(QComboBox *list, int index)
{
    list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

QValidator::State SingleLineValidator::validate(QString &input, int &pos) const
{
    const auto isLineBreak = [](QChar c) {
        return c == u'\r' || c == u'\n';
    };
    // Counted before the removal, while pos still refers to the old text: in "a\nb" with the
    // cursor at 3, one break lies before it, so it moves to 2, the end of "ab".
    pos -= int(std::count_if(input.cbegin(), input.cbegin() + pos, isLineBreak));
    input.removeIf(isLineBreak);
    return Acceptable;
}

BusyButton::BusyButton(QAbstractButton *button)
    : m_button(button)
    , m_hadFocus(button->window()->focusWidget() == button)
{
    // The initialiser list has already noted the focus, which disabling the button would move on.
    m_button->setEnabled(false);
}

void BusyButton::enableAgain()
{
    // Enabled first, because a disabled widget does not accept focus.
    m_button->setEnabled(true);
    if (m_hadFocus)
        m_button->setFocus(Qt::OtherFocusReason);
}

namespace {

class NoticeAccessible : public QAccessibleWidget
{
public:
    explicit NoticeAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::AlertMessage)
    { }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<const QLabel *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *noticeAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String(NoticeLabel::staticMetaObject.className())
        && object->isWidgetType())
        return new NoticeAccessible(static_cast<QWidget *>(object));
    // Null leaves Qt to look elsewhere for an interface.
    return nullptr;
}

void installNoticeAccessible()
{
    QAccessible::installFactory(&noticeAccessible);
}

} // namespace

// Once per application, before any window exists.
Q_COREAPP_STARTUP_FUNCTION(installNoticeAccessible)

void NoticeLabel::announce(const QString &text)
{
    // Said again it would be heard again: a watch that retries every second must not chatter.
    if (isVisibleTo(parentWidget()) && text == this->text())
        return;
    // Text and visibility are settled before the events go out, since the name is read from the
    // label itself.
    setText(text);
    show();
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}
