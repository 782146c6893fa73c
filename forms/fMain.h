#pragma once

#include "session/PrinterSession.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

class QFileDialog;
class QLabel;
class QTimer;
class TfrmEmptyPtr;
class TfrmLoading;
class TfrmMonitor;

namespace Ui {
class TfrmMain;
}

// The main window: a view of the printer session. Its handlers read the controls, call the
// session and show what it announces; the questions of a download are its boxes and dialogs.
class TfrmMain : public QMainWindow, private DownloadQuestions
{
    Q_OBJECT

public:
    using Clock = PrinterSession::Clock;

    // The executable's path with its extension replaced by ".ini".
    static QString defaultSettingsPath();

    explicit TfrmMain(QString settingsPath = defaultSettingsPath(),
                      Clock clock = &QDateTime::currentDateTime, QWidget *parent = nullptr);
    ~TfrmMain() override;

    PrinterSession *session() const { return m_session; }
    // The line monitor while it is open.
    TfrmMonitor *monitor() const;
    void showMonitor(bool show);
    QString statusText() const;

    // The format download: returns once it has ended.
    void SendFormatFile(const QString &path);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void btnConnectClick();
    void btnDisconnectClick();
    void comPortLost(const QString &device);
    // After a loss, until the operator acts: connects again once the device is back.
    void watchForReturn(const QString &device);
    void lookForReturn();
    void showDeviceInUse(const QString &description);
    void btnPortsClick();
    void PrintLabel();
    void btnPrintSingleClick();
    void btnAutoPrintClick();
    void btnStopAutoClick();
    void btnSetSpeedClick();
    void Button1Click();
    void btnFilesClick();
    void btnSendFormatClick();
    void FormShow();
    void FormClose();

    bool ignoreDownloadWhileOffline() override;
    void cannotSendFile(FileProblem problem, const QString &path) override;
    bool waitForEmptyPrinter() override;
    bool retryUnansweredFrame() override;
    void withdrawQuestion() override;

    void showDownload(bool running);
    // During a download: stops it at once and runs then() after it has ended cleanly.
    // Returns false, doing nothing, when no download runs.
    bool deferUntilDownloadEnds(std::function<void()> then);

    QString openFailureAdvice(const std::exception &error, int comNumber) const;
    void setStatusText(const QString &text);
    void showAutoPrintButtons(bool autoPrintOn);
    void onClick(class QAbstractButton *button, void (TfrmMain::*handler)());

    std::unique_ptr<Ui::TfrmMain> ui;
    PrinterSession *m_session = nullptr;
    QLabel *m_statusPanel = nullptr;
    QTimer *m_deviceWatch = nullptr;
    QString m_lostDevice;
    bool m_lostDeviceGone = false; // seen missing since the loss
    QFileDialog *OpenDialog = nullptr;
    QString m_settingsPath;
    bool m_centred = false;

    bool m_downloadShown = false; // the controls a download locks are locked
    std::unique_ptr<TfrmLoading> m_progress;
    QPointer<QDialog> m_question; // a box or dialog of the download, while it is up
    std::function<void()> m_afterDownload;
    QPointer<TfrmMonitor> m_monitor;
    QByteArray m_monitorGeometry; // kept while it is closed, for the settings file
};
