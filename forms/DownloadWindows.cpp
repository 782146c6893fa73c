/*
 * Puts a format download's progress and questions on screen for the session. Session signals
 * create, feed and destroy the progress window, and its cancel request goes back to the session.
 * Questions go the other way: the session calls a method here and gets the operator's answer as
 * its return value. While a question is up, m_question points at it, which lets withdrawQuestion()
 * close it from within the nested event loop.
 */
#include "forms/DownloadWindows.h"

#include "forms/Boxes.h"
#include "forms/fEmpPtr.h"
#include "forms/fLoading.h"

#include <QFileDialog>
#include <QFileInfo>

DownloadWindows::DownloadWindows(PrinterSession *session, QWidget *window)
    : QObject(window)
    , m_session(session)
    , m_window(window)
{
    connect(session, &PrinterSession::downloadStarted, this, &DownloadWindows::showProgress);
    connect(session, &PrinterSession::downloadProgress, this,
            [this](const PrinterSession::DownloadProgress &progress) {
                // Progress that comes while no window is up is dropped.
                if (m_progress)
                    m_progress->setProgress(progress);
            });
    connect(session, &PrinterSession::awaitingAnswer, this, [this](int frame, qint64 waitedMs) {
        if (m_progress)
            m_progress->setWaiting(frame, waitedMs);
    });
    // Destroys the window, so the handlers above find a null pointer until the next download
    // starts.
    connect(session, &PrinterSession::downloadFinished, this, [this] { m_progress.reset(); });
}

// Defined here, where TfrmLoading is a complete type, as the unique_ptr needs to delete it; the
// header only declares the class.
DownloadWindows::~DownloadWindows() = default;

void DownloadWindows::showProgress()
{
    m_progress = std::make_unique<TfrmLoading>();
    m_progress->setObjectName(QStringLiteral("frmLoading"));
    connect(m_progress.get(), &TfrmLoading::cancelRequested, m_session,
            &PrinterSession::cancelDownload);
    // Subtracting the window's own centre turns a centre point into a top left corner: a main
    // window of 800 by 600 at (100, 100) has its centre at (499, 399), so a 200 by 100 window,
    // centre (99, 49), goes to (400, 350).
    m_progress->move(m_window->geometry().center() - m_progress->rect().center());
    m_progress->show();
}

bool DownloadWindows::skipDownloadWhileOffline()
{
    return showWarning(m_window, tr("Printer appears offline.  Ignore format download?"),
                       QMessageBox::Yes | QMessageBox::No, &m_question)
        == QMessageBox::Yes;
}

void DownloadWindows::cannotSendFile(FileProblem problem, const QString &path)
{
    showWarning(m_window,
                problem == FileProblem::Missing
                    ? tr("Format File: ") + path + tr(" does NOT exist")
                    : tr("Format File: %1 is not a regular file, so it cannot be sent.").arg(path),
                QMessageBox::Ok, &m_question);
}

bool DownloadWindows::waitForEmptyPrinter()
{
    TfrmEmptyPtr dialog(m_session);
    dialog.setObjectName(QStringLiteral("frmEmptyPtr"));
    dialog.setComment(tr("Empty Labeller Please..."));
    dialog.move(m_window->geometry().center() - dialog.rect().center());
    // Set before exec(), which does not return until the dialog closes. The QPointer clears itself
    // when the dialog is destroyed at the end of this method.
    m_question = &dialog;
    return dialog.exec() == QDialog::Accepted;
}

bool DownloadWindows::retryUnansweredFrame()
{
    return showWarning(m_window, tr("Timeout Error, No Response"),
                       QMessageBox::Retry | QMessageBox::Cancel, &m_question)
        == QMessageBox::Retry;
}

// Closed as if by its close box, which answers neither Yes nor Retry.
void DownloadWindows::withdrawQuestion()
{
    // For the empty-printer dialog this ends exec() with Rejected, so waitForEmptyPrinter()
    // returns false.
    if (m_question)
        m_question->reject();
}

// Made for each use: a file dialog lists its folder and follows every change there, on the
// window's thread, for as long as it exists, and a busy folder then costs the idle tester more
// than its polling.
std::optional<QString> chooseFormatFile(QWidget *window, const QString &current, QString &folder)
{
    QFileDialog OpenDialog(window, DownloadWindows::tr("Select Printer Format File"), folder);
    OpenDialog.setObjectName(QStringLiteral("OpenDialog"));
    OpenDialog.setNameFilter(DownloadWindows::tr("Format Files (*.dwn)"));
    OpenDialog.setFileMode(QFileDialog::AnyFile); // the download checks that it exists
    OpenDialog.setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog.setOption(QFileDialog::DontUseNativeDialog);
    if (!current.isEmpty())
        OpenDialog.selectFile(current);
    // The check for an empty selection also guards the front() below.
    const bool chosen
        = OpenDialog.exec() == QDialog::Accepted && !OpenDialog.selectedFiles().isEmpty();
    // Stored before the cancelled case returns, so that browsing without choosing still updates
    // the caller's folder.
    folder = OpenDialog.directory().absolutePath();
    if (!chosen)
        return std::nullopt;
    return QFileInfo(OpenDialog.selectedFiles().front()).absoluteFilePath();
}
