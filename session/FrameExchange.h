#pragma once

#include "session/PrinterSession.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <exception>
#include <optional>

class QFile;
class TApdComPort;

namespace printer {
class FormatFrameReader;
}
namespace serial {
class BlockingLine;
}

// The frame-by-frame part of a format download, on a thread of its own that blocks on the
// port's descriptor: write a frame, sleep until its answer or the time-out, read, next. The
// window's event loop is not on that path, so a frame costs about what it costs a bare blocking
// client, and the window stays responsive whatever the rate. What happens is gathered and handed
// to the session's thread at most 10 times a second (at once for a question or the end).
class FrameExchange : public QThread
{
    Q_OBJECT

public:
    using Sent = PrinterSession::Sent;
    using DownloadEnd = PrinterSession::DownloadEnd;

    // State the session shares with the exchange while it runs.
    struct Shared
    {
        std::atomic<int> &status;
        std::atomic<bool> &autoPrint;
        std::atomic<bool> &printedThisPoll;
        PrinterSession::Clock clock;
    };

    struct Settings
    {
        std::chrono::milliseconds replyTimeout;
        // How long a printer that answers at all takes, at most: the wait for the poll's last
        // answer before the first frame, and for a second answer after a Retry.
        std::chrono::milliseconds answerWithin;
        // Left of the wait for the poll's last answer; zero when none is awaited.
        std::chrono::milliseconds pollAnswerDue;
        bool recordTraffic = false;
    };

    struct Traffic
    {
        bool sent = false;
        Sent kind = Sent::FormatFrame; // for what was sent
        QByteArray bytes;
        qint64 atNs = 0;
    };

    // What happened since the last take().
    struct News
    {
        QList<Traffic> traffic;
        std::optional<int> status; // the latest reply byte, when one came
        qint64 position = 0;
        int framesSent = 0;
        int framesAnswered = 0;
        bool question = false; // a frame went unanswered: answer with answerRetry()
        std::optional<DownloadEnd> end;
        std::exception_ptr failure;
    };

    // Borrows the port's descriptor (see TApdComPort::lendTo) until the thread ends; the
    // port's owner resumes it after wait(). Throws SerialError when it cannot be lent.
    FrameExchange(TApdComPort &port, QFile &file, Shared shared, Settings settings,
                  QObject *parent = nullptr);
    ~FrameExchange() override;

    // From the session's thread.
    News take();
    void answerRetry(bool retry);
    void cancel();

Q_SIGNALS:
    void newsReady();

protected:
    void run() override;

private:
    struct Ended
    {
        DownloadEnd end;
    };

    void exchange();
    void awaitPollAnswer();
    // Sends the frame until it is answered; counts earlier sends still owed an answer.
    void sendUntilAnswered(const QByteArray &frame);
    bool awaitAnswer(int &earlierUnanswered);
    void settle(int &earlierUnanswered);
    bool askRetry(int &earlierUnanswered);
    // One wait on the line; returns the bytes that came (empty after a time-out or a wake that
    // changed nothing), throws Ended when the download must end.
    QByteArray waitForBytes(std::optional<std::chrono::milliseconds> timeout);
    void arrived(const QByteArray &bytes);
    void write(Sent kind, const QByteArray &bytes);
    void publish(bool now);

    TApdComPort &m_port;
    QThread *m_owner = nullptr;
    std::unique_ptr<serial::BlockingLine> m_line;
    std::unique_ptr<printer::FormatFrameReader> m_reader;
    Shared m_shared;
    Settings m_settings;

    std::atomic<bool> m_cancelled = false;
    std::atomic<int> m_retryAnswer = -1; // -1 none yet, 0 cancel, 1 retry
    qint64 m_lastPublishNs = 0;
    qint64 m_position = 0;
    int m_framesSent = 0;
    int m_framesAnswered = 0;

    QMutex m_mutex; // guards m_news
    News m_news;
};
