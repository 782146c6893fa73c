#pragma once

#include "session/PrinterSession.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QDialog;
class QWidget;
class TfrmLoading;

// The format file chosen in the file dialog over window, opening in folder with current
// selected; none when cancelled. folder: where the dialog was left, either way.
std::optional<QString> chooseFormatFile(QWidget *window, const QString &current, QString &folder);

// The windows of a format download over the main window: the progress window from
// downloadStarted to downloadFinished, whose Cancel ends the download, and the download's
// questions as boxes and the empty-printer dialog. The one question up is closed when the
// session withdraws it.
class DownloadWindows : public QObject, public DownloadQuestions
{
    Q_OBJECT

public:
    // window: the main window, which the questions belong to and the progress window centres on.
    DownloadWindows(PrinterSession *session, QWidget *window);
    ~DownloadWindows() override;

    bool skipDownloadWhileOffline() override;
    void cannotSendFile(FileProblem problem, const QString &path) override;
    bool waitForEmptyPrinter() override;
    bool retryUnansweredFrame() override;
    void withdrawQuestion() override;

private:
    void showProgress();

    PrinterSession *m_session = nullptr;
    QWidget *m_window = nullptr;
    std::unique_ptr<TfrmLoading> m_progress;
    QPointer<QDialog> m_question; // while it is up
};
