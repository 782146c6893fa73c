/*
 * Shows the program's modal message boxes and logs those that belong to a window. Except for the
 * About box, they all go through exec, which waits in a nested event loop until the box is
 * answered. Logging is separate: an event filter on the application sees boxes appear, so the
 * functions that show them need no log.
 */
#include "forms/Boxes.h"

#include "session/LineLog.h"

#include <QApplication>
#include <QDir>
#include <QEvent>

namespace {

QMessageBox::StandardButton exec(QMessageBox::Icon icon, const QString &title, QWidget *parent,
                                 const QString &text, QMessageBox::StandardButtons buttons,
                                 const QString &informativeText = {},
                                 QPointer<QDialog> *shown = nullptr)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setInformativeText(informativeText);
    // Set before box.exec(), which returns only once the box is closed. The QPointer goes null by
    // itself when the box is destroyed at the end of this function.
    if (shown)
        *shown = &box;
    // Escape and the close box answer No, Cancel or OK, never Yes or Retry.
    return QMessageBox::StandardButton(box.exec());
}

// Watches every widget of the application for a box of its window being shown.
class BoxLogger : public QObject
{
public:
    // The window owns the logger, so the filter ends with it and m_window cannot dangle; the log
    // must last as long as the window.
    BoxLogger(QWidget *window, LineLog *log)
        : QObject(window)
        , m_window(window)
        , m_log(log)
    { }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Every event of the application comes through here, so the cheapest test goes first.
        if (event->type() != QEvent::Show)
            return false;
        const auto *box = qobject_cast<const QMessageBox *>(watched);
        if (box && (box->parentWidget() == m_window || m_window->isAncestorOf(box))) {
            QString text = box->text();
            if (!box->informativeText().isEmpty())
                text += u'\n' + box->informativeText();
            // Line breaks become slashes to keep the entry on one line: "Failed" over "Try again?"
            // is logged as "Failed / Try again?".
            m_log->addEvent(
                QMessageBox::tr("box shown, \"%1\": %2")
                    .arg(box->windowTitle(), text.replace(u'\n', QStringLiteral(" / "))));
        }
        // False passes the event on; true would keep the box from receiving its own show event.
        return false;
    }

private:
    QWidget *m_window;
    LineLog *m_log;
};

} // namespace

void logBoxesShown(QWidget *window, LineLog *log)
{
    // Each call adds another filter, so a second call for the same window would log its boxes
    // twice.
    qApp->installEventFilter(new BoxLogger(window, log));
}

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

void showAbout(QWidget *parent, const QString &settingsPath)
{
    // The text is HTML, so the path is escaped: a folder name with "&" or "<" would otherwise be
    // read as markup.
    QMessageBox::about(
        parent, QMessageBox::tr("About %1").arg(QApplication::applicationDisplayName()),
        QMessageBox::tr("<p><b>Tarnwell Labeller Tester</b> %1</p>"
                        "<p>A bench-test tool for the Tarnwell labeller on a serial line.</p>"
                        "<p>Settings: %2</p>"
                        "<p>Copyright © 2026 the Labeller Tester developers. All rights "
                        "reserved.</p>")
            .arg(QStringLiteral(LABELLER_VERSION),
                 QDir::toNativeSeparators(settingsPath).toHtmlEscaped()));
}
