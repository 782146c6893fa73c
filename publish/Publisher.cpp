/*
 * Turns a session's news into messages for the broker link. Each publish call pushes a topic and a
 * closure that makes the payload later, with the values and the time taken at the call. The
 * constructor builds the queue first, since the link works on a reference to it, then queues a
 * first state without a port.
 */
#include "publish/Publisher.h"

#include "publish/BrokerAddress.h"
#include "publish/BrokerLink.h"
#include "publish/LinkNews.h"
#include "session/AnswerTimes.h"
#include "publish/OutQueue.h"

#include <QCoreApplication>
#include <QDateTime>

namespace publish {

namespace {

// The wall clock as a number, cheap to take on the session's thread; the local time and its
// offset are worked out on the sending one.
qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms);
}

} // namespace

Publisher::Publisher(const PublishOptions &options, Program program, QObject *parent)
    : Publisher(options, std::move(program), OutQueue::kOutcomeBound, parent)
{ }

Publisher::Publisher(const PublishOptions &options, Program program, int outcomeBound,
                     QObject *parent)
    : QObject(parent)
    , m_program(std::move(program))
    , m_station(options.stationName())
    , m_queue(std::make_unique<OutQueue>(outcomeBound))
{
    // The process id keeps two runs of one program on a station apart: name labeller-cli, station
    // line3 and process 812 give labeller-cli-line3-812.
    BrokerLink::Setup setup = BrokerLink::setupFor(options,
                                                   QStringLiteral("%1-%2-%3")
                                                       .arg(m_program.name, m_station)
                                                       .arg(QCoreApplication::applicationPid()));
    setup.topicRoot = stationRoot(setup.address, m_station);
    setup.willPayload = willPayload(m_program.name, m_program.version);
    // The link reports on its own threads: what it says is handed to this one.
    auto *news = new LinkNews(this);
    connect(news, &LinkNews::loggedIn, this, &Publisher::loggedIn);
    connect(news, &LinkNews::problem, this, &Publisher::problem);
    m_link = std::make_unique<BrokerLink>(setup, *m_queue, news->report());
    publishState(QString());
}

Publisher::~Publisher()
{
    // The offline state is pushed while the link still exists, as nothing would send it
    // afterwards. The link goes before the queue it refers to and before news, a child that
    // QObject's destructor deletes later.
    m_queue->pushLatest(stateMessage(false, QString()));
    m_link.reset();
}

OutMessage Publisher::stateMessage(bool online, const QString &port) const
{
    // Everything is captured by value, as the closure may run after this call has returned; ms is
    // taken here, so a message that waits keeps the time of the event.
    return {QStringLiteral("state"),
            [online, port, program = m_program, ms = now()] {
                return statePayload({online, program.name, program.version, port, at(ms)});
            },
            1, true};
}

void Publisher::publishState(const QString &port)
{
    m_queue->pushLatest(stateMessage(true, port));
}

void Publisher::publishStatus(int status)
{
    m_queue->pushLatest({QStringLiteral("status"),
                         [status, ms = now()] { return statusPayload(status, at(ms)); }, 1, true});
}

void Publisher::publishAnswers(const AnswerTimes &times, qint64 unanswered)
{
    m_queue->pushLatest({QStringLiteral("answers"),
                         [times, unanswered, ms = now()] {
                             return answersPayload({times, unanswered, at(ms)});
                         },
                         0, true});
}

void Publisher::publishOutcome(const OutcomeFacts &facts)
{
    m_queue->pushOutcome(
        {QStringLiteral("outcome"), [facts] { return outcomePayload(facts); }, 1, false});
}

} // namespace publish
