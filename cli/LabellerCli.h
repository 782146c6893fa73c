#pragma once

#include "session/PrinterSession.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QStringList>

#include <optional>

class TerminationSignals;

// labeller-cli: one command against the printer session, with exit codes for scripts.
class LabellerCli : public QObject, private DownloadQuestions
{
    Q_OBJECT

public:
    enum Exit {
        Done = 0,
        Usage = 2,
        PortFailed = 3, // could not be opened, or was lost
        NoAnswer = 4, // status, a frame after its retries, or no empty printer in time
        BadFile = 5, // missing, unreadable, no frame, or a frame too long
        Mismatch = 6, // status --expect: the printer answered with another status
        Interrupted = 130,
    };

    // terminationSignals: from TerminationSignals::block(), or -1.
    LabellerCli(QStringList arguments, int terminationSignals, QObject *parent = nullptr);
    ~LabellerCli() override;

    int run();

    static QString help();

private:
    struct Options
    {
        QString port;
        int baud = 19200;
        QString settings;
        QString command;
        QStringList arguments;
        int seconds = 0; // watch: 0 until Ctrl+C
        int count = 1;
        int timeoutSeconds = 10; // print: the longest wait for an "Ok"
        QString expect; // status: the answer expected
        bool strict = false; // check: a last frame without its end fails
        bool reconnect = false; // watch: across a pulled cable
        int retries = 0;
        int emptyWaitSeconds = 60;
        bool ignoreOffline = false;
        bool quiet = false;
        bool json = false;
        QString log;
    };

    std::optional<Options> parse(QString &error) const;
    int commandStatus();
    int commandWatch();
    int commandPrint();
    int commandSpeed();
    int commandSkip();
    int commandSend();
    int commandCheck();

    void openPort(); // throws SerialError
    // Opens the port and asks for the printer's status; an exit code when that fails, or when
    // the printer does not answer and needAnswer.
    std::optional<int> openAndAsk(bool needAnswer = false);
    // One status request and its own answer, none when it went unanswered. Throws SerialError.
    std::optional<quint8> askStatus();
    // Until every message written is answered or past its time.
    void awaitNothingOwed();
    // The exit code for a wait that ended without its answer: the port lost, or Ctrl+C.
    std::optional<int> waitBroken();
    // Runs the event loop until done() holds, Ctrl+C, the port is lost, or the time is up;
    // false unless done().
    bool waitFor(const std::function<bool()> &done,
                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Proves that the printer heard what was sent: every answer awaited, then a status request
    // answered.
    int confirm(const QString &what);
    int finish(int code); // drains the line and closes the port

    bool ignoreDownloadWhileOffline() override;
    void cannotSendFile(FileProblem problem, const QString &path) override;
    bool waitForEmptyPrinter() override;
    bool retryUnansweredFrame() override;
    void withdrawQuestion() override;

    void say(const QString &line) const; // standard output, unless quiet or JSON
    void fail(const QString &line) const; // standard error, always
    void event(const char *name, QJsonObject fields) const; // JSON on standard output
    void reportTraffic(const char *direction, const QByteArray &bytes, qint64 atNs,
                       const QString &what);
    int failWith(int code, const QString &line);
    void showProgress(qint64 bytesRead, qint64 fileSize, int framesAnswered);

    QStringList m_arguments;
    Options m_options;
    PrinterSession *m_session = nullptr;
    TerminationSignals *m_interrupt = nullptr;
    bool m_progressOnTerminal = false;
    QElapsedTimer m_downloadClock;
    int m_lastTenth = -1;
    int m_retriesLeft = 0;
    class EventWait *m_wait = nullptr; // the wait running now
    bool m_withdrawn = false; // the download's question was withdrawn
};
