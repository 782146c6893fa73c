#pragma once

#include "session/PrinterSession.h"
#include "support/Wire.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace std::chrono_literals;

// The operator of a download, as a script.
class ScriptedQuestions : public DownloadQuestions
{
public:
    bool skipDownloadWhileOffline() override { return ignoreOffline; }
    void cannotSendFile(FileProblem problem, const QString &) override { problems.append(problem); }
    bool waitForEmptyPrinter() override { return false; }
    bool retryUnansweredFrame() override
    {
        ++retriesAsked;
        return retry && retry(retriesAsked);
    }
    void withdrawQuestion() override { ++withdrawn; }

    bool ignoreOffline = false;
    std::function<bool(int asked)> retry;
    int retriesAsked = 0;
    int withdrawn = 0;
    QList<FileProblem> problems;
};

// A session whose COM 1 is the simulated labeller, with a poll and a reply time-out short
// enough that a test never waits seconds. Sim is the simulator of this process (SimLabeller) or
// one on the far side of a port (SimLine).
template<typename Sim> struct SessionLine
{
    SessionLine()
    {
        session.port()->setPortLookup([this](int) {
            if constexpr (requires { sim.portName(); })
                return sim.portName();
            else
                return sim.devicePath();
        });
        session.setPollInterval(100ms);
        session.setReplyTimeout(300ms);
    }

    bool openAndHear(int status)
    {
        session.open(1, 19200);
        return QTest::qWaitFor([&] { return session.status() == status; });
    }

    QString formatFile(const QByteArray &content) { return writeFormatFile(dir, content); }

    // Runs what as soon as the simulator has received message (from the event loop).
    void onReceived(const QByteArray &message, std::function<void()> what)
    {
        whenSimReceives(
            sim, [message](const QByteArray &bytes) { return bytes == message; }, std::move(what));
    }

    QByteArrayList frames() { return sim.frameBytesReceived(); }

    // Frames that went out while the printer still owed an answer to something earlier; a
    // resend goes while its first send is owed, by design, and is not counted.
    int framesSentEarly()
    {
        const auto frames = sim.framesReceived();
        int early = 0;
        for (qsizetype i = 0; i < frames.size(); ++i)
            early
                += frames[i].repliesOwed > 0 && (i == 0 || frames[i].bytes != frames[i - 1].bytes);
        return early;
    }

    QTemporaryDir dir;
    Sim sim;
    PrinterSession session;
    ScriptedQuestions questions;
};

inline const QByteArray kThreeFrames("\0021\x03\r\n\0022\x03\r\n\0023\x03");
