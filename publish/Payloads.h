#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

class AnswerTimes;

// What a station publishes, as the JSON its subscribers read (docs/publish.md): pure functions,
// so that every field is checked without a broker.
namespace publish {

// A time as ISO 8601 with milliseconds and its offset from UTC: "2027-01-04T14:20:05.120+01:00".
QString isoTime(const QDateTime &at);

struct StateFacts
{
    bool online = true;
    QString program; // "labeller-cli", "labeller-tester"
    QString version;
    QString port; // the device the printer is on; empty while none is open
    QDateTime at;
};
QByteArray statePayload(const StateFacts &facts);
// The last will: what the broker says for a station that vanished without a word. Fixed when
// the connection is made, so it carries no time; a board stamps it when it hears it.
QByteArray willPayload(const QString &program, const QString &version);

// status: the session's status (-1: the printer did not answer the last poll).
QByteArray statusPayload(int status, const QDateTime &at);

struct AnswerFacts
{
    const AnswerTimes &times;
    qint64 unanswered = 0;
    QDateTime at;
};
QByteArray answersPayload(const AnswerFacts &facts);

// A step, a pass or a unit's result.
struct OutcomeFacts
{
    enum class Scope { Step, Pass, Unit };
    Scope scope = Scope::Step;
    QString name; // the step as written, "pass 3", the unit's serial number
    bool passed = false;
    QString unit;
    QString operatorName;
    QString reason; // why it failed; empty when it passed
    QDateTime at;
};
QByteArray outcomePayload(const OutcomeFacts &facts);

// How many outcomes were dropped while the broker was away, the queue being full.
QByteArray droppedPayload(qint64 count, const QDateTime &at);

} // namespace publish
