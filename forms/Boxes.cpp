#include "forms/Boxes.h"

#include <QApplication>

namespace {

QMessageBox::StandardButton exec(QMessageBox::Icon icon, const QString &title, QWidget *parent,
                                 const QString &text, QMessageBox::StandardButtons buttons,
                                 const QString &informativeText = {},
                                 QPointer<QDialog> *shown = nullptr)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setInformativeText(informativeText);
    if (shown)
        *shown = &box;
    // Escape and the close box answer No, Cancel or OK, never Yes or Retry.
    return QMessageBox::StandardButton(box.exec());
}

} // namespace

void showErrorReport(QWidget *parent, const QString &text)
{
    exec(QMessageBox::Critical, QApplication::applicationDisplayName(), parent, text,
         QMessageBox::Ok);
}

QMessageBox::StandardButton showWarning(QWidget *parent, const QString &text,
                                        QMessageBox::StandardButtons buttons,
                                        QPointer<QDialog> *shown)
{
    return exec(QMessageBox::Warning, QMessageBox::tr("Warning"), parent, text, buttons, {}, shown);
}

void showPlainMessage(QWidget *parent, const QString &text, const QString &informativeText)
{
    exec(QMessageBox::NoIcon, QApplication::applicationDisplayName(), parent, text, QMessageBox::Ok,
         informativeText);
}
