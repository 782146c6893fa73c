/*
 * Turns facts into compact JSON, one function for each kind of message, with no state kept between
 * calls. A value that is not known is written as null instead of being left out, so a message of
 * one kind has the same keys each time.
 */
#include "publish/Payloads.h"

#include "printer/Protocol.h"
#include "session/AnswerTimes.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace publish {

namespace {

QByteArray compact(const QJsonObject &object)
{
    // QJsonObject keeps its keys sorted by name, so the bytes do not follow the order written in
    // the functions below.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonValue milliseconds(std::optional<double> ms)
{
    // Null keeps "no measurement" apart from a measured 0 ms.
    return ms ? QJsonValue(*ms) : QJsonValue();
}

QString scopeName(OutcomeFacts::Scope scope)
{
    switch (scope) {
    case OutcomeFacts::Scope::Step:
        return QStringLiteral("step");
    case OutcomeFacts::Scope::Pass:
        return QStringLiteral("pass");
    // Unit leaves the switch for the return below it, which also gives the function a result on
    // every path.
    case OutcomeFacts::Scope::Unit:
        break;
    }
    return QStringLiteral("unit");
}

} // namespace

QString isoTime(const QDateTime &at)
{
    // Qt writes no offset for a plain local time. Converting to a fixed offset, say 3600 s, keeps
    // the clock reading and adds "+01:00".
    return at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QByteArray statePayload(const StateFacts &facts)
{
    return compact({{QStringLiteral("state"),
                     facts.online ? QStringLiteral("online") : QStringLiteral("offline")},
                    {QStringLiteral("program"), facts.program},
                    {QStringLiteral("version"), facts.version},
                    {QStringLiteral("port"), facts.port.isEmpty() ? QJsonValue() : facts.port},
                    {QStringLiteral("time"), isoTime(facts.at)}});
}

QByteArray willPayload(const QString &program, const QString &version)
{
    // The reason marks this as the broker's word: an offline state from statePayload() has no such
    // key.
    return compact({{QStringLiteral("state"), QStringLiteral("offline")},
                    {QStringLiteral("program"), program},
                    {QStringLiteral("version"), version},
                    {QStringLiteral("reason"), QStringLiteral("lost")}});
}

QByteArray statusPayload(int status, const QDateTime &at)
{
    // 0 is a real answer and is sent as the number 0. For -1, byte becomes null and class
    // "offline", without asking for a status class.
    const bool answered = status >= 0;
    return compact({{QStringLiteral("byte"), answered ? QJsonValue(status) : QJsonValue()},
                    {QStringLiteral("words"), printer::statusWords(status)},
                    {QStringLiteral("class"),
                     answered ? printer::statusClassName(printer::statusClass(status))
                              : QStringLiteral("offline")},
                    {QStringLiteral("time"), isoTime(at)}});
}

QByteArray answersPayload(const AnswerFacts &facts)
{
    // facts.times is a reference, so the AnswerTimes object must live until this returns; the
    // numbers are read out here.
    return compact({{QStringLiteral("answered"), facts.times.count()},
                    {QStringLiteral("medianMs"), milliseconds(facts.times.medianMs())},
                    {QStringLiteral("p95Ms"), milliseconds(facts.times.percentileMs(0.95))},
                    {QStringLiteral("maxMs"), milliseconds(facts.times.maxMs())},
                    {QStringLiteral("unanswered"), facts.unanswered},
                    {QStringLiteral("time"), isoTime(facts.at)}});
}

QByteArray outcomePayload(const OutcomeFacts &facts)
{
    // Empty text becomes null, so a subscriber need not tell "" from nothing given. The name is
    // passed as it is, even when empty.
    const auto text = [](const QString &s) {
        return s.isEmpty() ? QJsonValue() : QJsonValue(s);
    };
    return compact(
        {{QStringLiteral("scope"), scopeName(facts.scope)},
         {QStringLiteral("name"), facts.name},
         {QStringLiteral("result"), facts.passed ? QStringLiteral("PASS") : QStringLiteral("FAIL")},
         {QStringLiteral("unit"), text(facts.unit)},
         {QStringLiteral("operator"), text(facts.operatorName)},
         {QStringLiteral("reason"), text(facts.reason)},
         {QStringLiteral("time"), isoTime(facts.at)}});
}

QByteArray droppedPayload(qint64 count, const QDateTime &at)
{
    // The sender passes the count that came with a batch from OutQueue, so it covers the outcomes
    // dropped since the last count handed out, not a running total.
    return compact({{QStringLiteral("dropped"), count}, {QStringLiteral("time"), isoTime(at)}});
}

} // namespace publish
