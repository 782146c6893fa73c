#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <exception>
#include <utility>

class LineLog;
class QWidget;

// The program's modal boxes: each kind with its one title, icon and buttons, so that every box
// of a kind looks the same wherever it is shown.

// The general error report: stop icon, the error's own text, OK.
void showErrorReport(QWidget *parent, const QString &text);

// A warning box: title "Warning", exclamation icon; returns the button pressed. While it is up,
// *shown (if given) points to it, so that it can be closed from elsewhere.
QMessageBox::StandardButton showWarning(QWidget *parent, const QString &text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QPointer<QDialog> *shown = nullptr);

// Whatever box window shows, the log has it, with its words, when it was shown.
void logBoxesShown(QWidget *window, LineLog *log);

// A plain message: the text and OK, no icon; the informative text, if any, below it.
void showPlainMessage(QWidget *parent, const QString &text, const QString &informativeText = {});

// The program's About box: its version, where its settings are kept, its licence.
void showAbout(QWidget *parent, const QString &settingsPath);

// Runs an event handler so that no exception reaches Qt's event loop: whatever it throws ends
// the handler and is shown in the general error report, and the program goes on.
template<typename Handler> void guarded(QWidget *parent, Handler &&handler)
{
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception &error) {
        showErrorReport(parent, QString::fromUtf8(error.what()));
    } catch (...) {
        showErrorReport(parent, QMessageBox::tr("Unexpected error"));
    }
}
