#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>

#include <functional>

// Answers the modal boxes the code under test opens, the way an operator would: each box that
// appears gets the next answer in line, pressed from the event loop once the box is up. A box
// that nobody expected fails the test and is closed.
class ModalAnswerer : public QObject
{
    Q_OBJECT

public:
    struct Box
    {
        QString className;
        QString title;
        QString text;
        QString informativeText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;
    };
    using Action = std::function<void(QWidget *)>;

    ModalAnswerer();
    ~ModalAnswerer() override;

    void press(QMessageBox::StandardButton button);
    void act(Action action); // anything else, for dialogs of our own

    const QList<Box> &boxes() const { return m_boxes; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<Box> m_boxes;
    QList<Action> m_actions;
};
