/*
 * Keeps a live list of stations built from what the broker sends and works out which of them are
 * in trouble. Messages and connection news arrive on the link's threads and are queued to this
 * object's thread, so the lists need no lock. There hear() merges each message into m_stations,
 * and reorder() derives m_ordered, the troubled set and the next timeout from it. The timer is
 * needed because a station comes into trouble by time passing, with no message to mark the moment.
 */
#include "publish/LineBoard.h"

#include "publish/BrokerLink.h"
#include "publish/LinkNews.h"
#include "publish/OutQueue.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>

namespace publish {

LineBoard::LineBoard(const PublishOptions &options, std::chrono::milliseconds troubleTime,
                     QObject *parent)
    : QObject(parent)
    , m_troubleTime(troubleTime)
    , m_queue(std::make_unique<OutQueue>(1))
{
    // The process id keeps two boards on one computer apart: a broker closes the older connection
    // when a second client logs in under the same id.
    BrokerLink::Setup setup = BrokerLink::setupFor(options,
                                                   QStringLiteral("labeller-board-%1-%2")
                                                       .arg(options.stationName())
                                                       .arg(QCoreApplication::applicationPid()));
    m_prefix = setup.address.prefix;
    setup.subscription = m_prefix + QStringLiteral("/+/#");
    m_troubleTimer.setSingleShot(true);
    m_troubleTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_troubleTimer, &QTimer::timeout, this, &LineBoard::reorder);
    // The link hears and reports on its own threads: all of it is handed to this one.
    QPointer<LineBoard> self(this);
    setup.heard = [self](const QString &topic, const QByteArray &payload) {
        QMetaObject::invokeMethod(
            self,
            [self, topic, payload] {
                if (self)
                    self->hear(topic, payload);
            },
            Qt::QueuedConnection);
    };
    auto *news = new LinkNews(this);
    connect(news, &LinkNews::loggedIn, this, &LineBoard::loggedIn);
    connect(news, &LinkNews::problem, this, &LineBoard::problem);
    // Made last, because its threads start in the constructor and may call heard and report at
    // once.
    m_link = std::make_unique<BrokerLink>(setup, *m_queue, news->report());
}

LineBoard::~LineBoard() = default;

bool LineBoard::inTrouble(const StationView &station) const
{
    return publish::inTrouble(station, QDateTime::currentDateTime(), m_troubleTime);
}

void LineBoard::hear(const QString &topic, const QByteArray &payload)
{
    if (applyMessage(m_stations, m_prefix, topic, payload, QDateTime::currentDateTime()))
        reorder();
}

void LineBoard::reorder()
{
    const QDateTime now = QDateTime::currentDateTime();
    m_ordered = boardOrder(m_stations, now, m_troubleTime);
    QSet<QString> troubled;
    qint64 nextMs = -1;
    for (const StationView &station : std::as_const(m_ordered)) {
        if (publish::inTrouble(station, now, m_troubleTime)) {
            troubled.insert(station.name);
            // Announced only if absent from the previous set, so a station that recovers can be
            // announced again later.
            if (!m_troubled.contains(station.name))
                Q_EMIT troubleBegan(station.name);
        } else if (!station.badSince.isNull()) {
            // With a trouble time of 30 s and a station bad for 12 s, ms is 18000 and the timer is
            // set to 18001, just past the limit.
            const qint64 ms = now.msecsTo(station.badSince.addMSecs(m_troubleTime.count()));
            nextMs = nextMs < 0 ? ms : std::min(nextMs, ms);
        }
    }
    m_troubled = troubled;
    if (nextMs >= 0)
        m_troubleTimer.start(int(std::max<qint64>(nextMs, 0) + 1));
    else
        m_troubleTimer.stop();
    Q_EMIT changed();
}

} // namespace publish
