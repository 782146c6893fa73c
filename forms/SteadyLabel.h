#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

class QLabel;
class QLayout;

// Takes a word-wrapped label's place in its layout and holds it, so that a new text asks the
// window's layout again only when it may take another shape. A label asks at every text, and
// the layout then measures its words several times over (its size, its least size, its height
// at its width): for a count told ten times a second that was most of what the window spent.
// A text that differs from the one last measured only in its digits, in a font whose digits
// are all as wide, breaks into the same lines and needs the same room. The label keeps its name,
// its text and its painting; the holder gives the layout the label's own sizes.
class SteadyLabel : public QWidget
{
    Q_OBJECT

public:
    SteadyLabel(QLabel *label, QLayout *layout);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void askRoomIfReshaped();

    QLabel *m_label;
    QFont m_font; // the label's font when its shape was last measured
    bool m_evenDigits = false; // whether that font's digits are all as wide
    QString m_shape; // the text last measured, its digits made one if m_evenDigits
};
