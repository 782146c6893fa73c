#pragma once

#include <QLabel>
#include <QValidator>

class QAbstractButton;
class QComboBox;
class QStatusBar;
class QToolButton;
class QWidget;

// Caps each push button in panel at the width the form gives it as least, or at what its caption
// needs where that is more: the style's own least width for a captioned button (80 pixels in
// Fusion) would push a row's buttons apart and widen a narrow Set button.
void fitButtonsToCaptions(QWidget *panel);

// A flat button at the right end of bar, out of the way of the window's own controls.
QToolButton *addStatusButton(QStatusBar *bar, const char *name, const QString &text,
                             const QString &toolTip);

// Chooses the entry of a list that the settings file names by its index; an index outside the
// list, such as -1, chooses none.
void chooseStoredEntry(QComboBox *list, int index);

// Keeps line breaks out of an edit box, however the text comes in: typed, pasted or set by the
// program. A file name or a pasted skip distance can carry one, and the box's text ends up as a
// line of the settings file and in a frame to the printer.
class SingleLineValidator : public QValidator
{
    Q_OBJECT

public:
    using QValidator::QValidator;

    State validate(QString &input, int &pos) const override;
};

// A button disabled while its own handler runs. Qt hands the focus on to the next control when
// the focused one is disabled, and not back when it is enabled again: enableAgain() returns it,
// so that a second Space or Enter presses the same button, not whichever came after it.
class BusyButton
{
public:
    explicit BusyButton(QAbstractButton *button);

    void enableAgain();

private:
    QAbstractButton *m_button = nullptr;
    bool m_hadFocus = false;
};

// A line in the window that tells of something the operator did not do (a pulled cable). To
// assistive technology it is an alert whose name is its text: a screen reader says it as it
// appears and as it changes, as it would a box.
class NoticeLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

    // Shows text and has it announced.
    void announce(const QString &text);
};
