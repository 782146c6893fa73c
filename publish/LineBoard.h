#pragma once

#include "publish/Board.h"
#include "publish/PublishOptions.h"

#include <QObject>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <memory>

namespace publish {

class BrokerLink;
class OutQueue;

// Every station of a line as heard on PREFIX/+/# of its broker, in the board's order (those in
// trouble first). Connects, logs in again after a loss and catches up from the retained topics
// in the background; lives on the thread that made it, where its signals come.
class LineBoard : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kTroubleTime{30};

    // Throws PublishError, in words, for options that cannot be used.
    LineBoard(const PublishOptions &options, std::chrono::milliseconds troubleTime,
              QObject *parent = nullptr);
    ~LineBoard() override;

    QString prefix() const { return m_prefix; }
    std::chrono::milliseconds troubleTime() const { return m_troubleTime; }
    // In the board's order.
    const QList<StationView> &stations() const { return m_ordered; }
    bool inTrouble(const StationView &station) const;

Q_SIGNALS:
    void changed();
    // A station has just come to be in trouble.
    void troubleBegan(const QString &station);
    void loggedIn();
    // Something keeps the board from the broker, in words; once for each cause in a row.
    void problem(const QString &text);

private:
    void hear(const QString &topic, const QByteArray &payload);
    // Orders the stations anew and sets the timer for the next one to come into trouble.
    void reorder();

    QString m_prefix;
    std::chrono::milliseconds m_troubleTime;
    QList<StationView> m_stations; // as first heard
    QList<StationView> m_ordered;
    QSet<QString> m_troubled;
    QTimer m_troubleTimer;
    std::unique_ptr<OutQueue> m_queue; // stays empty: a board only listens
    std::unique_ptr<BrokerLink> m_link;
};

} // namespace publish
