/*
 * Gives a step's handler its way to the session, the output and the port's result, and holds the
 * reason and figures of the running step. A handler starts something on the session, calls
 * waitFor(), and when that returns false asks waitBroken() whether an interruption or a lost port
 * ended the wait. The session, output, result and interruption are held by reference and must
 * outlive the context.
 */
#include "plan/StepContext.h"

#include "plan/Exit.h"
#include "plan/Interruption.h"
#include "plan/RunOutput.h"
#include "plan/PortResult.h"
#include "session/EventWait.h"
#include "session/PrinterSession.h"

#include <QFileInfo>

StepContext::StepContext(PrinterSession &session, RunOutput &output, PortResult &result,
                         const Interruption &interruption, bool labelled, int slot, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_output(output)
    , m_result(result)
    , m_interruption(interruption)
    , m_labelled(labelled)
    , m_slot(slot)
{ }

AnswerTimes StepContext::passAnswerTimes() const
{
    return m_session.ledger().answerTimes().since(m_beforePass);
}

void StepContext::markPass()
{
    // Must run before the pass sends anything, or its first answers are left out of
    // passAnswerTimes().
    m_beforePass = m_session.ledger().answerTimes();
}

bool StepContext::isInterrupted() const
{
    return m_interruption.isRaised();
}

void StepContext::explain(const QString &line)
{
    // A later call replaces the reason, so the report gets the last one.
    m_reason = line;
    note(line);
}

int StepContext::failWith(int code, const QString &line)
{
    explain(line);
    return code;
}

void StepContext::say(const QString &line)
{
    m_output.say(m_labelled ? m_result.port + QStringLiteral(": ") + line : line);
}

void StepContext::note(const QString &line)
{
    m_output.note(m_labelled ? m_result.port + QStringLiteral(": ") + line : line);
}

void StepContext::event(const char *name, QJsonObject fields)
{
    if (!m_output.mode().json)
        return;
    // Inserted last, so these two replace fields of the same name from the caller.
    fields.insert(QStringLiteral("event"), QString::fromLatin1(name));
    fields.insert(QStringLiteral("port"), m_result.port);
    m_output.event(fields);
}

QString StepContext::boardHead() const
{
    // "/dev/ttyUSB0" is shown as "ttyUSB0", while say() and note() keep the full name.
    return m_labelled ? QFileInfo(m_result.port).fileName() + QStringLiteral("  ") : QString();
}

void StepContext::show(const QString &text)
{
    m_output.show(m_slot, text);
}

bool StepContext::waitFor(const std::function<bool()> &done,
                          std::optional<std::chrono::milliseconds> timeout)
{
    EventWait wait;
    wait.wakeOn(&m_session, &PrinterSession::statusChanged);
    wait.wakeOn(&m_session, &PrinterSession::messageSent);
    wait.wakeOn(&m_session, &PrinterSession::bytesReceived);
    wait.wakeOn(&m_session, &PrinterSession::portLost);
    wait.wakeOn(&m_interruption, &Interruption::raised);
    m_wait = &wait;
    const auto result
        = wait.until([&] { return done() || isInterrupted() || !m_session.isOpen(); }, timeout);
    m_wait = nullptr;
    // The wait also ends as Done on an interruption or a closed port, so done() is asked once
    // more; it must bear repeated calls.
    return result == EventWait::Result::Done && done();
}

void StepContext::wakeWait()
{
    if (m_wait)
        m_wait->wake();
}

std::optional<int> StepContext::waitBroken()
{
    // Asked first, so that when both hold the step counts as interrupted.
    if (isInterrupted())
        return failWith(Exit::Interrupted, QStringLiteral("interrupted"));
    if (!m_session.isOpen()) {
        m_reason = QStringLiteral("the port was lost"); // said when it was lost
        return Exit::PortFailed;
    }
    // Neither holds, as after a timeout: the handler decides what that means.
    return std::nullopt;
}
