#pragma once

#include "forms/SettingRows.h"
#include "printer/Protocol.h"
#include "session/PrinterSession.h"
#include "settings/SettingsLocation.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class LineLog;
class QLabel;
class ReconnectWatch;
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

    // The executable's path with its extension replaced by ".ini", where it can be written there;
    // else the user's own (settings::SettingsLocation).
    static settings::SettingsLocation defaultSettings();

    // An empty settingsPath: the default rule; else exactly that file.
    explicit TfrmMain(const QString &settingsPath = {}, Clock clock = &QDateTime::currentDateTime,
                      QWidget *parent = nullptr);
    ~TfrmMain() override;

    PrinterSession *session() const { return m_session; }
    // The line monitor while it is open.
    TfrmMonitor *monitor() const;
    void showMonitor(bool show);
    // A saved or recorded log in a monitor of its own; one that cannot be read is refused with
    // a warning (over asking) that names its line. The window, or none.
    TfrmMonitor *openRecord(const QString &path, QWidget *asking = nullptr);
    // A record read already: from the command line, which says itself what it cannot read.
    TfrmMonitor *showRecord(std::unique_ptr<LineLog> record, const QString &path);
    // What the status bar's status panel says ("Ok", "Printer offline", ...).
    QString statusPanelText() const;
    // The outcome of the last action, with its time.
    QString resultText() const;
    // The notice of a lost device, while it is up; empty otherwise.
    QString noticeText() const;
    ReconnectWatch *reconnectWatch() const { return m_watch; }

    // The format download: returns once it has ended.
    void SendFormatFile(const QString &path);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void btnConnectClick();
    void btnDisconnectClick();
    void comPortLost(const QString &device);
    void showConnected(bool connected);
    void showDeviceInUse(const QString &description);
    void btnPortsClick();
    void showAbout();
    void PrintLabel();
    void btnPrintSingleClick();
    void btnAutoPrintClick();
    void btnStopAutoClick();
    // The Set button of a printer setting's row.
    void btnSetClick(const SettingRow &row);
    void btnFilesClick();
    void btnSendFormatClick();
    void FormShow();
    void FormClose();

    bool skipDownloadWhileOffline() override;
    void cannotSendFile(FileProblem problem, const QString &path) override;
    bool waitForEmptyPrinter() override;
    bool retryUnansweredFrame() override;
    void withdrawQuestion() override;

    void showDownload(bool running);
    // During a download: stops it at once and runs then() after it has ended cleanly.
    // Returns false, doing nothing, when no download runs.
    bool deferUntilDownloadEnds(std::function<void()> then);

    QString openFailureAdvice(const std::exception &error, int comNumber) const;
    // status: the reply byte or kNoReply the text stands for; none for the tester's own texts.
    void setStatusText(const QString &text, std::optional<int> status = std::nullopt);
    void showResult(const QString &text);
    // "speed 60 sent": the argument as it went to the printer.
    void showSettingSent(const printer::Command &setting, const QString &argument);
    void showNotice(const QString &text);
    void hideNotice();
    void fitHeight();
    void showAutoPrintCount(int labels);
    void showAutoPrintButtons(bool autoPrintOn);
    void onClick(class QAbstractButton *button, void (TfrmMain::*handler)());
    // A monitor window shown: where it was saved while that lies whole on the main window's
    // screen, else beside the main window; its Open opens a record beside it.
    void showMonitorWindow(TfrmMonitor *window, const QByteArray &saved);

    std::unique_ptr<Ui::TfrmMain> ui;
    std::vector<SettingRow> m_settingRows; // in the order of settings::kPrinterSettings
    PrinterSession *m_session = nullptr;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_statusPanel = nullptr;
    std::optional<printer::StatusClass> m_statusClass; // of the text shown
    // fitHeight(): the height it last asked for (-1 before the window is shown), the height
    // without the room for a notice and a result of several lines, and that room now.
    int m_askedHeight = -1;
    int m_baseHeight = 0;
    int m_extraHeight = 0;
    bool m_fitting = false; // the lines change: the resizes that follow are not the operator's //
                            // lblNotice: a lost device, an attempt to connect again
    ReconnectWatch *m_watch = nullptr;
    int m_autoPrintLabels = 0;
    QFileDialog *OpenDialog = nullptr;
    settings::SettingsLocation m_settings;
    bool m_windowSaved = false; // the file has the window's place
    bool m_centred = false;
    QRect m_firstPlace; // where it first opened, centred

    bool m_controlsLocked = false; // by a download running
    std::unique_ptr<TfrmLoading> m_progress;
    QPointer<QDialog> m_question; // a box or dialog of the download, while it is up
    std::function<void()> m_afterDownload;
    QPointer<TfrmMonitor> m_monitor;
    QByteArray m_monitorGeometry; // kept while it is closed, for the settings file
};
