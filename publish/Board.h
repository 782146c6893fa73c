#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

// What a line board knows of each station it hears on PREFIX/+/#, built from the stations'
// payloads (docs/publish.md) by pure functions, so that every rule is checked without a broker.
namespace publish {

struct StationView
{
    QString name;
    QString unit; // the unit under test, from the last outcome that named one
    int statusByte = -1; // -1: the printer did not answer, or no status heard yet
    QString statusWords;
    QString statusClass; // "ready", "waiting", "fault", "offline"; empty: none heard yet
    QString lastOutcome; // "PASS step Feed", "FAIL unit SN-7: no paper"
    int unitsPassed = 0;
    int unitsFailed = 0;
    int passesPassed = 0;
    int passesFailed = 0;
    QList<double> answerMedians; // the last kSparkPoints medians, oldest first
    bool online = false;
    QDateTime onlineChanged; // since when the station is on or offline
    QDateTime badSince; // since when its printer reads a fault or offline; null while it is fine

    static constexpr int kSparkPoints = 40;
};

// Applies one message to the station it is for, heard at heardAt (the board's clock: a station's
// own clock may be wrong, and the last will carries no time). Returns false for a topic that is
// not a station's, or a payload that is not the JSON its topic carries.
bool applyMessage(QList<StationView> &stations, const QString &prefix, const QString &topic,
                  const QByteArray &payload, const QDateTime &heardAt);

// A station is in trouble when its printer has read a fault or offline, or the station itself
// has been offline, for longer than troubleTime.
bool inTrouble(const StationView &station, const QDateTime &now,
               std::chrono::milliseconds troubleTime);

// The shift's yield in percent: units where the station tests units, passes otherwise; none
// while nothing was counted.
std::optional<double> yieldPercent(const StationView &station);

// The stations in the order a board shows them: those in trouble first, then by name.
QList<StationView> boardOrder(QList<StationView> stations, const QDateTime &now,
                              std::chrono::milliseconds troubleTime);

} // namespace publish
