#include "publish/Publisher.h"

#include "publish/BrokerAddress.h"
#include "publish/BrokerLink.h"
#include "publish/OutQueue.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>

namespace publish {

Publisher::Publisher(const PublishOptions &options, Program program, QObject *parent)
    : Publisher(options, std::move(program), OutQueue::kOutcomeBound, parent)
{
}

Publisher::Publisher(const PublishOptions &options, Program program, int outcomeBound,
                     QObject *parent)
    : QObject(parent)
    , m_program(std::move(program))
    , m_station(options.stationName())
    , m_queue(std::make_unique<OutQueue>(outcomeBound))
{
    check(options);
    QString error;
    const std::optional<BrokerAddress> address = parseBrokerUrl(options.url, error);
    BrokerLink::Setup setup;
    setup.address = *address;
    setup.clientId = QStringLiteral("%1-%2-%3")
                         .arg(m_program.name, m_station)
                         .arg(QCoreApplication::applicationPid());
    if (!options.credentialsFile.isEmpty())
        setup.credentials = readCredentials(options.credentialsFile);
    setup.caFile = options.caFile;
    setup.certFile = options.certFile;
    setup.keyFile = options.keyFile;
    setup.topicRoot = stationRoot(*address, m_station);
    setup.willPayload = willPayload(m_program.name, m_program.version);
    // The link reports on its own threads: what it says is handed to this one.
    QPointer<Publisher> self(this);
    m_link = std::make_unique<BrokerLink>(
        setup, *m_queue, [self](BrokerLink::Event event, const QString &text) {
            QMetaObject::invokeMethod(
                self, [self, event, text] {
                    if (self)
                        self->announce(int(event), text);
                },
                Qt::QueuedConnection);
        });
    publishState(QString());
}

Publisher::~Publisher()
{
    StateFacts facts{false, m_program.name, m_program.version, QString(),
                     QDateTime::currentDateTime()};
    m_queue->pushLatest({QStringLiteral("state"), statePayload(facts), 1, true});
    m_link.reset();
}

void Publisher::announce(int event, const QString &text)
{
    if (BrokerLink::Event(event) == BrokerLink::Event::LoggedIn) {
        m_lastProblem.clear();
        Q_EMIT loggedIn();
        return;
    }
    if (text == m_lastProblem)
        return;
    m_lastProblem = text;
    Q_EMIT problem(text);
}

void Publisher::publishState(const QString &port)
{
    const StateFacts facts{true, m_program.name, m_program.version, port,
                           QDateTime::currentDateTime()};
    m_queue->pushLatest({QStringLiteral("state"), statePayload(facts), 1, true});
}

void Publisher::publishStatus(int status)
{
    m_queue->pushLatest(
        {QStringLiteral("status"), statusPayload(status, QDateTime::currentDateTime()), 1, true});
}

void Publisher::publishAnswers(const AnswerTimes &times, qint64 unanswered)
{
    const AnswerFacts facts{times, unanswered, QDateTime::currentDateTime()};
    m_queue->pushLatest({QStringLiteral("answers"), answersPayload(facts), 0, true});
}

void Publisher::publishOutcome(const OutcomeFacts &facts)
{
    m_queue->pushOutcome({QStringLiteral("outcome"), outcomePayload(facts), 1, false});
}

} // namespace publish
