/*
 * Watches every event of the application for a modal dialog being shown, records its texts and
 * runs the next queued action on it. The queue is consulted at the moment of showing, so a test
 * must call press() or act() before the code under test opens the dialog.
 */
#include "support/ModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTest>
#include <QTimer>

ModalAnswerer::ModalAnswerer()
{
    qApp->installEventFilter(this);
}

ModalAnswerer::~ModalAnswerer()
{
    qApp->removeEventFilter(this);
}

void ModalAnswerer::press(QMessageBox::StandardButton button)
{
    act([button](QWidget *box) {
        auto *messageBox = qobject_cast<QMessageBox *>(box);
        if (!messageBox || !messageBox->button(button)) {
            QTest::qFail("the box lacks the button to press", __FILE__, __LINE__);
            // Closing lets the code that waits behind the box go on after the failure.
            box->close();
            return;
        }
        messageBox->button(button)->click();
    });
}

void ModalAnswerer::act(Action action)
{
    m_actions.append(std::move(action));
}

bool ModalAnswerer::eventFilter(QObject *watched, QEvent *event)
{
    auto *dialog = qobject_cast<QDialog *>(watched);
    if (event->type() != QEvent::Show || !dialog || !dialog->isModal())
        return false;
    Box box{QString::fromLatin1(dialog->metaObject()->className()),
            dialog->windowTitle(),
            {},
            {},
            {},
            {}};
    if (auto *messageBox = qobject_cast<QMessageBox *>(dialog)) {
        box.text = messageBox->text();
        box.informativeText = messageBox->informativeText();
        box.icon = messageBox->icon();
        // Drops the mnemonic marks, so "&Retry" is recorded as "Retry".
        for (QAbstractButton *button : messageBox->buttons())
            box.buttons.append(button->text().remove(u'&'));
    }
    m_boxes.append(box);
    Action action = m_actions.isEmpty() ? Action() : m_actions.takeFirst();
    if (!action) {
        // Nobody expected this box: fail now rather than wait for ever behind it.
        QTest::qFail(
            qPrintable(QStringLiteral("unexpected %1 \"%2\"").arg(box.className, box.text)),
            __FILE__, __LINE__);
        action = [](QWidget *unexpected) {
            unexpected->close();
        };
    }
    // Deferred because the dialog is still being shown here and its own event loop may not have
    // started. With the dialog as context, the action is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, dialog, [dialog, action] { action(dialog); });
    return false;
}
