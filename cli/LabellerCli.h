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
        BadFile = 5, // missing, unreadable, or a frame too long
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
    // Opens the port and waits for the printer's first word (or one poll interval of silence).
    // Returns an exit code on failure.
    std::optional<int> openAndListen();
    // Runs the event loop until done() holds, Ctrl+C, or the time is up; false unless done().
    bool waitFor(const std::function<bool()> &done,
                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    int finish(int code); // drains the line and closes the port

    bool ignoreDownloadWhileOffline() override;
    void cannotSendFile(FileProblem problem, const QString &path) override;
    bool waitForEmptyPrinter() override;
    bool retryUnansweredFrame() override;

    void say(const QString &line) const; // standard output, unless quiet or JSON
    void fail(const QString &line) const; // standard error, always
    void event(const char *name, QJsonObject fields) const; // JSON on standard output
    void logTraffic(const char *direction, const QByteArray &bytes, qint64 atNs,
                    const QString &what);
    void showProgress(qint64 bytesRead, qint64 fileSize, int framesAnswered);

    QStringList m_arguments;
    Options m_options;
    PrinterSession *m_session = nullptr;
    TerminationSignals *m_interrupt = nullptr;
    QFile m_log;
    bool m_progressOnTerminal = false;
    QElapsedTimer m_downloadClock;
    int m_lastTenth = -1;
    int m_retriesLeft = 0;
    std::optional<int> m_exitOverride; // a download question decided the exit code
};
