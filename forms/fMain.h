#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

class EventWait;
class QFileDialog;
class QLabel;
class QTimer;
class TApdComPort;
class TfrmEmptyPtr;
class TfrmLoading;

namespace Ui {
class TfrmMain;
}

// The printer's last known state: -1 when the last poll went unanswered or a reply is awaited,
// otherwise the last reply byte (0 to 255). 0 at start.
extern int PrinterStatus;

// The main window: every operator action, the poll and the reply handling live here, as thin
// handlers over the printer:: and settings code.
class TfrmMain : public QMainWindow
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    // The executable's path with its extension replaced by ".ini".
    static QString defaultSettingsPath();

    explicit TfrmMain(QString settingsPath = defaultSettingsPath(),
                      Clock clock = &QDateTime::currentDateTime, QWidget *parent = nullptr);
    ~TfrmMain() override;

    QString statusText() const;
    bool autoPrint() const { return AutoPrint; }
    bool replySeen() const { return ReplySeen; }
    bool printedThisPoll() const { return PrintedThisPoll; }
    bool isDownloading() const { return m_downloading; }

    // The format download: the whole of it runs inside this call, pumping events while it
    // waits for the printer.
    void SendFormatFile(const QString &path);

    TApdComPort *comPort = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void btnConnectClick();
    void btnDisconnectClick();
    void TimerTimer();
    void comPortTriggerAvail(TApdComPort *cp, quint16 count);
    void comPortLost(const QString &device);
    void PrintLabel();
    void applyAutoPrintRule();
    void btnPrintSingleClick();
    void btnAutoPrintClick();
    void btnStopAutoClick();
    void btnSetSpeedClick();
    void Button1Click();
    void btnFilesClick();
    void btnSendFormatClick();

    void sendFrames(TfrmLoading &progress, const QString &path);
    void lockForDownload(bool locked);
    // During a download: stops it at once and runs then() after it has ended cleanly.
    // Returns false, doing nothing, when no download runs.
    bool deferUntilDownloadEnds(std::function<void()> then);
    void FormShow();
    void FormClose();

    void setStatusText(const QString &text);
    void showAutoPrintButtons(bool autoPrintOn);
    void onClick(class QAbstractButton *button, void (TfrmMain::*handler)());

    std::unique_ptr<Ui::TfrmMain> ui;
    QLabel *m_statusPanel = nullptr;
    QTimer *Timer = nullptr;
    QFileDialog *OpenDialog = nullptr;
    EventWait *m_replyWait = nullptr;
    QString m_settingsPath;
    Clock m_clock;
    bool m_centred = false;

    bool m_downloading = false;
    bool m_stopAfterFrame = false; // the progress window's Cancel
    bool m_stopNow = false; // Disconnect, closing, a lost port
    QPointer<TfrmEmptyPtr> m_emptyPtr;
    std::function<void()> m_afterDownload;

    bool AutoPrint = false;
    bool ReplySeen = false;
    bool PrintedThisPoll = false;
};
