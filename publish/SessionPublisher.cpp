/*
 * Connects a session's signals to the publisher's calls, holding references to both, so both must
 * outlive it. An opened port publishes the state and starts the timer; an end, wished or not,
 * stops it until the next opening.
 */
#include "publish/SessionPublisher.h"

#include "publish/Publisher.h"
#include "session/PrinterSession.h"

namespace publish {

SessionPublisher::SessionPublisher(PrinterSession &session, Publisher &publisher,
                                   std::chrono::milliseconds answersEvery, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_publisher(publisher)
{
    connect(&session, &PrinterSession::opened, this, [this](const QString &device, int) {
        m_publisher.publishState(device);
        m_answers.start();
    });
    // The last answer times go out before the state loses its port, so a session of 12 s with a 5
    // s interval publishes them at 5, 10 and 12 s.
    const auto ended = [this] {
        m_answers.stop();
        publishAnswers();
        m_publisher.publishState(QString());
    };
    connect(&session, &PrinterSession::closed, this, ended);
    connect(&session, &PrinterSession::portLost, this, ended);
    // Twice a second the same reply is no news: a board hears of changes only.
    connect(&session, &PrinterSession::statusChanged, this, [this](int status) {
        if (status == m_lastStatus)
            return;
        m_lastStatus = status;
        m_publisher.publishStatus(status);
    });
    m_answers.setInterval(answersEvery);
    connect(&m_answers, &QTimer::timeout, this, &SessionPublisher::publishAnswers);
}

void SessionPublisher::publishAnswers()
{
    m_publisher.publishAnswers(m_session.ledger().answerTimes(),
                               m_session.ledger().unansweredCount());
}

} // namespace publish
