#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include "printer/FormatFile.h"
#include "session/AutoPrintRule.h"
#include "session/DownloadEnd.h"
#include "session/MessageLedger.h"

namespace printer {
struct Command;
}

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class EventWait;
class LineLog;
class LogRecorder;
class QTimer;
class TApdComPort;

// A command that writes to the port was refused: a format download has the line.
class DownloadRunning : public std::runtime_error
{
public:
    DownloadRunning();
};

// What a format download asks the operator. The window answers with its boxes and dialogs, a
// command line with its options, a test with a script.
class DownloadQuestions
{
public:
    enum class FileProblem { Missing, NotRegular };

    virtual ~DownloadQuestions() = default;

    // The printer reads as offline: true ends the download before it starts.
    virtual bool skipDownloadWhileOffline() = 0;
    virtual void cannotSendFile(FileProblem problem, const QString &path) = 0;
    // Holds until the session's status says the printer is empty or the operator chooses to send
    // all the same (true), or gives up (false); the poll goes on meanwhile.
    virtual bool waitForEmptyPrinter() = 0;
    // A frame went unanswered for the reply time-out: true sends it again.
    virtual bool retryUnansweredFrame() = 0;
    // The download ended (Cancel, the lost port, the program closing) while one of the above is
    // asked: close it. Whatever it answers then counts for nothing.
    virtual void withdrawQuestion() = 0;
};

// The conversation with one labeller on one serial port: the 500 ms poll and the last status it
// learnt, the auto-print rule, the print-label message and the settings' commands, and the format
// download. Every message written and what answered it is in its ledger. Everything that
// happens is announced by signals; nothing here knows of windows.
class PrinterSession : public QObject
{
    Q_OBJECT

public:
    using Sent = MessageLedger::Sent;

    using DownloadEnd = session::DownloadEnd;

    struct DownloadReport
    {
        DownloadEnd end = DownloadEnd::Refused;
        QString path;
        int framesSent = 0; // distinct frames written, retries not counted
        int framesAnswered = 0;
        qint64 unrequested = 0; // bytes from the printer that answered nothing
        qint64 elapsedMs = 0;
        int framesInFile = -1; // -1: not known (the download ended before reading the file)
        qint64 replyTimeoutMs = 0;
        QList<session::FaultAnswer> faults{}; // in the order of the frames
        std::optional<printer::EndMark> endMark{}; // a Ctrl+Z ended the file there
    };

    // How far a download is. The file counts as done up to where the frame after the last one
    // answered starts, or to its end after the last frame: the line breaks between frames go
    // with the frame before them.
    struct DownloadProgress
    {
        qint64 position = 0;
        qint64 fileSize = 0;
        int framesAnswered = 0;
        int framesInFile = -1; // -1: not counted, the file being too long to read twice
        qint64 elapsedMs = 0; // since the file was opened
    };

    // The local date and time that go into a print-label message. Called on the frame
    // exchange's thread as well, for the labels of Auto-Print during a download: it must be safe
    // to call from any thread (QDateTime::currentDateTime is).
    using Clock = std::function<QDateTime()>;

    static constexpr std::chrono::milliseconds kPollInterval{500};
    static constexpr std::chrono::milliseconds kReplyTimeout{5000};
    // A frame's answer awaited longer than this is no longer the usual pace: whoever shows the
    // download says which frame it waits for.
    static constexpr std::chrono::milliseconds kSlowAnswer{1000};

    explicit PrinterSession(Clock clock = &QDateTime::currentDateTime, QObject *parent = nullptr);

    ~PrinterSession() override;

    TApdComPort *port() const { return m_port; }
    MessageLedger &ledger() { return m_ledger; }
    // The line log of this session, kept whether or not a window shows it, and its recorder to a
    // file. A SessionLogger fills it: a caller that will neither show nor write the log makes
    // none, and a download then need not hand every frame over to be logged.
    LineLog *lineLog() const { return m_lineLog; }
    LogRecorder *recorder() const { return m_recorder; }

    void setPollInterval(std::chrono::milliseconds interval);
    void setReplyTimeout(std::chrono::milliseconds timeout) { m_replyTimeout = timeout; }
    std::chrono::milliseconds replyTimeout() const { return m_replyTimeout; }

    // Opens COM comNumber (0: the port component asks for a device) at baud, switches
    // auto-print off and starts the poll. Throws SerialError, leaving the session closed.
    void open(int comNumber, int baud);
    // The same on device itself, whatever COM number stands for what (the lost device found
    // again, maybe under another name: the printer's pace on the line is kept).
    void openDevice(const QString &device, int baud);
    // Stops the poll and closes the port (a running download must have ended).
    void close();
    bool isOpen() const;
    bool isPolling() const;

    // -1 when the last poll went unanswered or a frame's answer is awaited, else the last reply
    // byte (0 to 255); 0 before anything has been heard.
    int status() const { return m_status; }
    bool replySeen() const { return m_replySeen; }
    bool autoPrint() const { return m_autoPrint.isOn(); }
    // It reports itself empty (printer::isEmptyReply), so a format may be downloaded.
    bool printerIsEmpty() const;
    void setAutoPrint(bool on) { m_autoPrint.setOn(on); }

    // The commands below write to the port: while a download runs they are refused with
    // DownloadRunning, whoever calls them. Each throws SerialError when the port refuses.

    // One status request now, outside the poll's rhythm; its answer is decoded as any arrival.
    MessageLedger::Message requestStatus();
    // The print-label message for the present hour; nothing, with nothing sent, while the
    // printer reads as offline.
    std::optional<MessageLedger::Message> printLabel();
    // The frame of a command with its argument (printer::commandArgument); nothing, with
    // nothing sent, for an argument the command does not take.
    std::optional<MessageLedger::Message> sendCommand(const printer::Command &command,
                                                      const QString &argument);
    // Bytes of the operator's own (printer::parseBytes), as they are; paired with their answer
    // and logged as any message. Nothing, with nothing sent, for no bytes.
    std::optional<MessageLedger::Message> sendRaw(const QByteArray &bytes);

    // The format download, from the offline question to the poll running again; returns once
    // it has ended (the event loop runs meanwhile), and announces its end with downloadFinished
    // however it ended, unless it was refused (another download runs, or the port is closed).
    // Throws printer::FormatFileError or SerialError after its last steps when the file could not
    // be read or a frame written.
    DownloadReport download(const QString &path, DownloadQuestions &questions);
    // Ends a running download at once, whatever it waits for (a question asked is withdrawn);
    // nothing more is sent.
    void cancelDownload();
    bool isDownloading() const { return m_downloading; }

Q_SIGNALS:
    void opened(const QString &device, int baud);
    // open() failed, with the reason it throws.
    void openFailed(int comNumber, const QString &reason);
    void closed(); // by close(), not by a loss
    // A reply was decoded (text as the status panel shows it) or a poll went unanswered.
    void statusChanged(int status, const QString &text);
    // A poll tick found no reply to the previous status request.
    void pollUnanswered();
    // Each message as written, and each arrival as read (before it is decoded), with what the
    // ledger made of it.
    void messageSent(PrinterSession::Sent kind, const QByteArray &bytes, qint64 atNs,
                     const MessageLedger::Message &message);
    void bytesReceived(const QByteArray &bytes, qint64 atNs, const MessageLedger::Arrival &arrival);
    // A failure of the session's own work (a poll or auto-print write), once per cause.
    void errorOccurred(const QString &text);
    // The device went away; the port is closed and the poll stopped.
    void portLost(const QString &device);

    void downloadStarted(const QString &path, qint64 fileSize);
    // At most every 100 ms, once at the start and the end, and besides once for each tenth of
    // the file reached (position * 10 / fileSize going up), with the frames answered then; never
    // less far than the one before.
    void downloadProgress(const PrinterSession::DownloadProgress &progress);
    // A frame's answer is awaited: at least every 100 ms while it is.
    void awaitingAnswer(int frame, qint64 waitedMs);
    void frameTimedOut(int frame);
    void retryAnswered(int frame, bool retry);
    // The frame's answer came while Retry or Cancel was asked: the question is withdrawn and
    // the download goes on with the next frame.
    void frameAnsweredDuringQuestion(int frame);
    // However the download ended, also before its first frame (not when it was refused).
    void downloadFinished(const PrinterSession::DownloadReport &report);

private:
    struct Download;

    // Opens the port by openPort at baud and starts the poll; a failure is announced with
    // comNumber (0: none) and thrown on.
    void begin(int baud, int comNumber, const std::function<void()> &openPort);
    void TimerTimer(); // the poll timer's handler
    void comPortTriggerAvail(TApdComPort *cp, quint16 count);
    void onPortLost(const QString &device);
    void onReceived(const QByteArray &bytes, qint64 atNs);
    void printAutomatically();
    void refuseDuringDownload() const;
    MessageLedger::Message pollStatus();
    MessageLedger::Message writeLabel(Sent origin);
    MessageLedger::Message send(Sent kind, const QByteArray &bytes);
    // Asks the operator; the answer is empty when the download ended meanwhile.
    template<typename Question>
    std::optional<bool> ask(DownloadQuestions &questions, Question question);
    // The questions before a download starts: how it ended when it does not start.
    std::optional<DownloadEnd> askBeforeDownload(const QString &path, DownloadQuestions &questions);
    // The last steps of a download that started, however it ended; rethrows what failed it.
    DownloadReport finishDownload(const QElapsedTimer &clock);
    DownloadReport endDownload(DownloadReport report);
    DownloadProgress progressOf(qint64 position, int framesAnswered) const;
    void reportError(const QString &text);
    void runExchange();
    void takeNews();

    TApdComPort *m_port = nullptr;
    MessageLedger m_ledger;
    QTimer *m_poll = nullptr;
    EventWait *m_wait = nullptr;
    Clock m_clock;
    LineLog *m_lineLog = nullptr;
    LogRecorder *m_recorder = nullptr;
    std::chrono::milliseconds m_pollInterval = kPollInterval;
    std::chrono::milliseconds m_replyTimeout = kReplyTimeout;

    // Shared with the frame exchange's thread during a download.
    std::atomic<int> m_status = 0;
    AutoPrintRule m_autoPrint;

    bool m_replySeen = false;
    // A reply came on this connection, or a request went unanswered for its interval.
    bool m_statusKnown = false;
    bool m_pollWriteFailing = false;

    bool m_downloading = false;
    bool m_cancelRequested = false;
    DownloadQuestions *m_asked = nullptr; // a question is up
    std::unique_ptr<Download> m_download;
};
