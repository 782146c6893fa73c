#pragma once

#include "publish/OutQueue.h"
#include "publish/Payloads.h"
#include "publish/PublishOptions.h"

#include <QObject>
#include <QString>

#include <memory>

class AnswerTimes;

namespace publish {

class BrokerLink;

// A station's telemetry to an MQTT broker, under PREFIX/<station>/: state, status, answers and
// outcome (docs/publish.md). Each publish call only queues and returns at once, whatever the
// broker does; the sending is the BrokerLink's, on threads of its own. Lives on the thread of
// the session it speaks for.
class Publisher : public QObject
{
    Q_OBJECT

public:
    struct Program
    {
        QString name; // "labeller-cli", "labeller-tester"
        QString version;
    };

    // Reads the credentials and starts connecting in the background. Throws PublishError for an
    // address, station name or file that cannot be used, before anything is sent.
    Publisher(const PublishOptions &options, Program program, QObject *parent = nullptr);
    // The same with outcomes kept up to outcomeBound while the broker is away.
    Publisher(const PublishOptions &options, Program program, int outcomeBound,
              QObject *parent = nullptr);
    // Says the station goes offline and sends what is still queued, for a bounded time.
    ~Publisher() override;

    QString station() const { return m_station; }

    // port: the printer's device; empty while none is open.
    void publishState(const QString &port);
    void publishStatus(int status);
    void publishAnswers(const AnswerTimes &times, qint64 unanswered);
    void publishOutcome(const OutcomeFacts &facts);

Q_SIGNALS:
    // Logged in to the broker (again).
    void loggedIn();
    // Something kept the telemetry from the broker, in words; once for each cause in a row.
    void problem(const QString &text);

private:
    OutMessage stateMessage(bool online, const QString &port) const;

    Program m_program;
    QString m_station;
    std::unique_ptr<OutQueue> m_queue;
    std::unique_ptr<BrokerLink> m_link;
};

} // namespace publish
