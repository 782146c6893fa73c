#pragma once

#include "serial/TApdComPort.h"
#include "session/AutoPrintRule.h"
#include "session/DownloadEnd.h"
#include "session/MessageLedger.h"
#include "printer/FormatFile.h"

#include <QDateTime>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

class QFile;

namespace serial {
class BlockingLine;
}

// The frame-by-frame part of a format download, on a thread of its own that blocks on the
// port's descriptor: wait until nothing is owed an answer, read what is waiting, write a frame,
// sleep until the ledger says it is answered or the time-out, next. The window's event loop is
// not on that path, so a frame costs about what it costs a bare blocking client, and the window
// stays responsive whatever the rate. What happens is gathered and handed to the session's
// thread every 100 ms while anything happens or a frame waits (at once for a question or the
// end). A long stretch between frames, where nothing is on the line, goes on only once the
// session has announced how far it got (see shown()).
class FrameExchange : public QThread
{
    Q_OBJECT

public:
    using Sent = MessageLedger::Sent;
    using DownloadEnd = session::DownloadEnd;

    // State the session shares with the exchange while it runs.
    struct Shared
    {
        MessageLedger &ledger;
        std::atomic<int> &status;
        AutoPrintRule &autoPrint;
        std::function<QDateTime()> clock; // for the labels of Auto-Print
    };

    struct Settings
    {
        std::chrono::milliseconds replyTimeout;
        // How long after it has left the line a print-label message is owed, and a resent frame
        // once the frame is answered.
        std::chrono::milliseconds answerWithin;
        bool recordTraffic = false;
    };

    struct Traffic
    {
        bool sent = false;
        QByteArray bytes;
        qint64 atNs = 0;
        MessageLedger::Message message; // what was sent
        MessageLedger::Arrival arrival; // what was received answered
    };

    // A tenth of the file reached: where the answered frames had got to, and how many.
    struct Tenth
    {
        qint64 position = 0;
        int framesAnswered = 0;
    };

    // What happened since the last take().
    struct News
    {
        QList<Traffic> traffic;
        std::optional<int> status; // the latest reply byte, when one came
        // In the file, up to where the frame after the last one answered starts.
        qint64 position = 0;
        // Each tenth of the file reached since the last take(), in order: hundreds of frames
        // can go between two takes, and a reader that counts by tenths gets each with its own
        // count.
        QList<Tenth> tenths;
        int framesSent = 0;
        int framesAnswered = 0;
        int awaitedFrame = 0; // the frame whose answer is awaited now, if any
        qint64 awaitedMs = 0;
        bool question = false; // a frame went unanswered: answer with answerRetry()
        // The frame of the question was answered after all: the question is moot, and the
        // exchange goes on with the next frame whatever answerRetry() says.
        bool answeredDuringQuestion = false;
        // Frames answered with a fault since the last take(), each by its first answer.
        QList<session::FaultAnswer> faults;
        std::optional<DownloadEnd> end;
        std::optional<qint64> endMark; // at the end: where a Ctrl+Z ended the file
        std::exception_ptr failure;
        qint64 serial = 0; // of the last publish() taken, for shown()
    };

    // Borrows the port's descriptor (see PortLoan) until the thread ends; the port is watched
    // again once the exchange is destroyed, after wait(). Made on the port's thread, and started
    // right away. Throws SerialError when the port cannot be lent.
    FrameExchange(TApdComPort &port, QFile &file, Shared shared, Settings settings,
                  QObject *parent = nullptr);
    ~FrameExchange() override;

    // From the session's thread.
    News take();
    // The news of that serial has been announced, and whatever its listeners did about it (a
    // Cancel) is done.
    void shown(qint64 serial);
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
    // Sends the frame until one of its sends is answered.
    void sendUntilAnswered(const QByteArray &frame, int number);
    // Waits until no message is owed an answer any more; then reads what is waiting, which may
    // call for a label and so for another wait.
    void awaitNothingOwed();
    bool awaitAnswer(int number, qint64 firstId, qint64 dueNs);
    enum class Retry { Again, GiveUp, Answered };
    Retry askRetry(int number, qint64 firstId);
    // One wait on the line; throws Ended when the download must end.
    void waitForBytes(std::optional<std::chrono::milliseconds> timeout);
    bool readWaiting(); // false when nothing was waiting
    // Whether the driver is known to hold nothing: its last read took all it had a moment ago.
    bool drainedJustNow() const;
    void arrived(const QByteArray &bytes);
    MessageLedger::Message write(Sent kind, const QByteArray &bytes,
                                 std::optional<std::chrono::nanoseconds> owedFor, int frame = 0,
                                 int attempt = 0);
    // The serial of the news published, or 0 when it was too soon to.
    qint64 publish(bool now);
    // Skips a pass of a long stretch between frames.
    void skipStretch();
    void advanceTo(qint64 position);
    // Throws Ended when the file is no longer the one the download began.
    void checkUnchanged() const;

    QThread *m_owner = nullptr;
    QFile &m_file;
    const printer::FileStamp m_stamp;
    std::unique_ptr<printer::FormatFrameReader> m_reader;
    PortLoan m_loan; // outlives the line on its descriptor
    std::unique_ptr<serial::BlockingLine> m_line;
    Shared m_shared;
    Settings m_settings;

    std::atomic<bool> m_cancelled = false;
    std::atomic<int> m_retryAnswer = -1; // -1 none yet, 0 cancel, 1 retry
    qint64 m_lastPublishNs = 0;
    bool m_inStretch = false; // the last pass of the reader ended between frames
    std::atomic<qint64> m_shownSerial = 0;
    int m_awaitedFrame = 0;
    qint64 m_awaitedSinceNs = 0; // when its last bit left the line
    const int m_baud; // the line's, for how long a write takes to leave it
    // When a read last took all the driver held, and nothing was written since; -1: not so.
    qint64 m_drainedAtNs = -1;
    const qint64 m_size;
    qint64 m_position = 0;
    int m_tenth = 0; // the last tenth of the file reached
    int m_framesSent = 0;
    int m_framesAnswered = 0;
    int m_firstAnswerSeen = 0; // the last frame whose first answer has come

    QMutex m_mutex; // guards m_news and m_serial
    News m_news;
    qint64 m_serial = 0; // of the last publish()
};
