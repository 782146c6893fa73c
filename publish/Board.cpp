/*
 * Turns broker messages into a list of station records and derives from them what a board shows. A
 * message is checked in full first, then its station is found or added, the handler for its kind
 * changes the fields, and the start of any trouble is brought up to date. That start time is what
 * the trouble test and the sort order later read, against a time the caller gives. Nothing is kept
 * here between calls: the caller owns the list.
 */
#include "publish/Board.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace publish {

namespace {

// A new station starts as not online, so it counts as bad until a state message says "online",
// whatever its status reads.
bool isBad(const StationView &station)
{
    return !station.online || station.statusClass == QLatin1String("fault")
        || station.statusClass == QLatin1String("offline");
}

// Keeps badSince true to the station's new state: set when it turns bad, kept while it stays.
void updateTrouble(StationView &station, const QDateTime &heardAt)
{
    // The first bad moment must survive later bad messages; renewing it each time would keep a
    // station that reports often from ever reaching the trouble time.
    if (!isBad(station))
        station.badSince = QDateTime();
    else if (station.badSince.isNull())
        station.badSince = heardAt;
}

void applyState(StationView &station, const QJsonObject &json, const QDateTime &heardAt)
{
    const bool online = json.value(QStringLiteral("state")).toString() == QLatin1String("online");
    // Compared before station.online is overwritten. The null test catches a first "offline",
    // which equals the default and would otherwise leave no time.
    if (online != station.online || station.onlineChanged.isNull()) {
        const QDateTime said = QDateTime::fromString(json.value(QStringLiteral("time")).toString(),
                                                     Qt::ISODateWithMs);
        station.onlineChanged = said.isValid() ? said : heardAt;
    }
    station.online = online;
}

void applyStatus(StationView &station, const QJsonObject &json)
{
    const QJsonValue byte = json.value(QStringLiteral("byte"));
    // A byte that is null or absent is no number and becomes -1, not 0, which could be taken for a
    // reply.
    station.statusByte = byte.isDouble() ? byte.toInt() : -1;
    station.statusWords = json.value(QStringLiteral("words")).toString();
    station.statusClass = json.value(QStringLiteral("class")).toString();
}

void applyOutcome(StationView &station, const QJsonObject &json)
{
    const QString scope = json.value(QStringLiteral("scope")).toString();
    const bool passed = json.value(QStringLiteral("result")).toString() == QLatin1String("PASS");
    if (const QString unit = json.value(QStringLiteral("unit")).toString(); !unit.isEmpty())
        station.unit = unit;
    // Any result but "PASS" counts as failed. Other scopes, such as "step", change no counter and
    // only show in the last outcome.
    if (scope == QLatin1String("unit"))
        ++(passed ? station.unitsPassed : station.unitsFailed);
    else if (scope == QLatin1String("pass"))
        ++(passed ? station.passesPassed : station.passesFailed);
    // The three values go in with one arg() call, so a %1 inside a name stays as it is. FAIL,
    // unit, SN-7 and the reason "no paper" give "FAIL unit SN-7: no paper".
    QString text = QStringLiteral("%1 %2 %3")
                       .arg(passed ? QStringLiteral("PASS") : QStringLiteral("FAIL"), scope,
                            json.value(QStringLiteral("name")).toString());
    if (const QString reason = json.value(QStringLiteral("reason")).toString(); !reason.isEmpty())
        text += QStringLiteral(": ") + reason;
    station.lastOutcome = text;
}

void applyAnswers(StationView &station, const QJsonObject &json)
{
    const QJsonValue median = json.value(QStringLiteral("medianMs"));
    if (!median.isDouble())
        return;
    station.answerMedians.append(median.toDouble());
    // One median comes in per call, so dropping one is enough: the 41st pushes out the oldest.
    if (station.answerMedians.size() > StationView::kSparkPoints)
        station.answerMedians.removeFirst();
}

// The reference points into the list and holds only until the list next grows or shrinks.
StationView &stationNamed(QList<StationView> &stations, const QString &name)
{
    const auto found = std::find_if(stations.begin(), stations.end(),
                                    [&](const StationView &s) { return s.name == name; });
    if (found != stations.end())
        return *found;
    StationView fresh;
    fresh.name = name;
    stations.append(fresh);
    return stations.last();
}

} // namespace

bool applyMessage(QList<StationView> &stations, const QString &prefix, const QString &topic,
                  const QByteArray &payload, const QDateTime &heardAt)
{
    const QString root = prefix + QLatin1Char('/');
    if (!topic.startsWith(root))
        return false;
    // With prefix "line1", the topic "line1/st3/status" leaves "st3" and "status"; a deeper or
    // shallower topic is refused.
    const QStringList levels = topic.mid(root.size()).split(QLatin1Char('/'));
    if (levels.size() != 2 || levels.at(0).isEmpty())
        return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QString &what = levels.at(1);
    static const QStringList known
        = {QStringLiteral("state"), QStringLiteral("status"), QStringLiteral("outcome"),
           QStringLiteral("answers"), QStringLiteral("dropped")};
    // Tested before the station is looked up, so a refused message adds no station. "dropped" is
    // known but has no handler: it can still add its station.
    if (!known.contains(what))
        return false;
    const QJsonObject json = document.object();
    StationView &station = stationNamed(stations, levels.at(0));
    if (what == QLatin1String("state"))
        applyState(station, json, heardAt);
    else if (what == QLatin1String("status"))
        applyStatus(station, json);
    else if (what == QLatin1String("outcome"))
        applyOutcome(station, json);
    else if (what == QLatin1String("answers"))
        applyAnswers(station, json);
    updateTrouble(station, heardAt);
    return true;
}

bool inTrouble(const StationView &station, const QDateTime &now,
               std::chrono::milliseconds troubleTime)
{
    // A span equal to troubleTime already counts: with 60000 ms, a station bad since 10:00:00 is
    // in trouble at 10:01:00.
    return !station.badSince.isNull() && station.badSince.msecsTo(now) >= troubleTime.count();
}

std::optional<double> yieldPercent(const StationView &station)
{
    // A single unit outcome, passed or failed, switches the yield from passes to units. With 9
    // units passed and 1 failed it is 90, whatever the passes say.
    const bool units = station.unitsPassed + station.unitsFailed > 0;
    const int passed = units ? station.unitsPassed : station.passesPassed;
    const int all = passed + (units ? station.unitsFailed : station.passesFailed);
    if (all == 0)
        return std::nullopt;
    return 100.0 * passed / all;
}

QList<StationView> boardOrder(QList<StationView> stations, const QDateTime &now,
                              std::chrono::milliseconds troubleTime)
{
    std::stable_sort(stations.begin(), stations.end(),
                     [&](const StationView &a, const StationView &b) {
                         // Both sides are judged at the same now, so the order stays consistent
                         // throughout the sort.
                         const bool ta = inTrouble(a, now, troubleTime);
                         const bool tb = inTrouble(b, now, troubleTime);
                         if (ta != tb)
                             return ta;
                         return a.name < b.name;
                     });
    return stations;
}

} // namespace publish
