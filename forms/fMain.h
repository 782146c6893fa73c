#pragma once

#include "forms/ResultLines.h"
#include "forms/SettingRows.h"
#include "session/PrinterSession.h"
#include "settings/SettingsLocation.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class DownloadWindows;
class LineLog;
class QAbstractButton;
class ReconnectWatch;
class StatusPanel;
class TfrmMonitor;

namespace Ui {
class TfrmMain;
}

// The main window: a view of the printer session. Its handlers read the controls, call the
// session and show what it announces; a download's windows are DownloadWindows.
class TfrmMain : public QMainWindow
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
    QString resultText() const { return m_lines->result(); }
    // The notice of a lost device, while it is up; empty otherwise.
    QString noticeText() const { return m_lines->notice(); }
    ReconnectWatch *reconnectWatch() const { return m_watch; }
    const settings::SettingsLocation &settingsLocation() const { return m_settings; }

    // The format download: returns once it has ended.
    void SendFormatFile(const QString &path);

    // Opens the port and rate the lists show, as Connect does; throws the serial error.
    void openChosenPort();
    // Station mode, for good: what goes to the printer is the plan's, so the port, the rate, the
    // bench's commands, the port map and the monitor's Send are locked, and panel takes the
    // bench's place. Closing the program is the way out.
    void lockForStation(QWidget *panel);
    bool isStationLocked() const { return m_stationLocked; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildControls();
    void buildStatusBar();
    void followSession();
    void followReconnectWatch();

    void btnConnectClick();
    void btnDisconnectClick();
    void comPortLost(const QString &device);
    void showConnected(bool connected);
    void showDeviceInUse(const QString &description);
    void btnPortsClick();
    void btnStationClick();
    void PrintLabel();
    void btnPrintSingleClick();
    void btnAutoPrintClick();
    void btnStopAutoClick();
    // Set Print Speed's handler: sends the speed chosen in cboSpeed.
    void btnSetSpeedClick();
    // Set Skip Distance's handler (Button1): sends the distance typed in txtSkip.
    void Button1Click();
    // The Set button of any printer setting's row.
    void btnSetClick(const SettingRow &row);
    const SettingRow &settingRow(const char *buttonName) const;
    void btnFilesClick();
    void btnSendFormatClick();
    void FormShow();
    void FormClose();

    void showDownload(bool running);
    // During a download: stops it at once and runs then() after it has ended cleanly.
    // Returns false, doing nothing, when no download runs.
    bool deferUntilDownloadEnds(std::function<void()> then);

    void showResult(const QString &text, ResultLines::Tone tone = ResultLines::Tone::Plain);
    QString autoPrintCount(int labels) const; // "Auto-Print on: 3 labels sent"
    void showAutoPrintCount(int labels);
    void showAutoPrintButtons(bool autoPrintOn);
    void onClick(QAbstractButton *button, void (TfrmMain::*handler)());
    // A monitor window shown: where it was saved while that lies whole on the main window's
    // screen, else beside the main window; its Open opens a record beside it.
    void showMonitorWindow(TfrmMonitor *window, const QByteArray &saved);

    std::unique_ptr<Ui::TfrmMain> ui;
    std::vector<SettingRow> m_settingRows; // in the order of settings::kPrinterSettings
    PrinterSession *m_session = nullptr;
    std::unique_ptr<StatusPanel> m_statusPanel;
    std::unique_ptr<ResultLines> m_lines;
    ReconnectWatch *m_watch = nullptr; // after a lost device, which lblNotice tells of
    int m_autoPrintLabels = 0;
    // The words of the download that the port's loss ended, until the next download ends: the
    // reconnection must not bury them.
    QString m_lostDownload;
    QString m_openFolder; // where the format file's dialog was left
    settings::SettingsLocation m_settings;
    bool m_windowSaved = false; // the file has the window's place
    bool m_centred = false;
    QRect m_firstPlace; // where it first opened, centred

    bool m_controlsLocked = false; // by a download running
    bool m_stationLocked = false;
    DownloadWindows *m_downloadWindows = nullptr;
    std::function<void()> m_afterDownload;
    QPointer<TfrmMonitor> m_monitor;
    QByteArray m_monitorGeometry; // kept while it is closed, for the settings file
};
