#include "session/ReconnectWatch.h"

#include "serial/TApdComPort.h"
#include "session/Diagnostics.h"
#include "session/PrinterSession.h"

#include <QFileInfo>
#include <QTimer>

namespace {

// One look a second is quick enough for a cable plugged back in and costs next to nothing.
constexpr int kLookMs = 1000;

} // namespace

ReconnectWatch::ReconnectWatch(PrinterSession *session, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_timer(new QTimer(this))
{
    m_timer->setObjectName(QStringLiteral("deviceWatch"));
    m_timer->setInterval(kLookMs);
    connect(m_timer, &QTimer::timeout, this, &ReconnectWatch::look);
    connect(session, &PrinterSession::portLost, this, [this](const QString &device) {
        m_device = device;
        m_comNumber = m_session->port()->comNumber();
        m_baud = m_session->port()->baud();
        m_autoPrintBeforeLoss = m_session->autoPrint();
        m_gone = false;
        m_failingSince.invalidate();
        m_timer->start();
        // Looked at before anyone hears of the loss: a device put back the moment the news is
        // out must still have been seen missing.
        look();
        Q_EMIT started(device);
    });
    connect(session, &PrinterSession::opened, this, [this] {
        if (isWatching() && !m_opening)
            finish({});
    });
}

bool ReconnectWatch::isWatching() const
{
    return m_timer->isActive();
}

void ReconnectWatch::stop()
{
    if (isWatching())
        finish({});
}

void ReconnectWatch::finish(const QString &reason)
{
    m_timer->stop();
    Q_EMIT ended(reason);
}

void ReconnectWatch::look()
{
    if (!isWatching())
        return;
    const QFileInfo device(m_device);
    qCDebug(lcSession) << "reconnect watch:" << m_device
                       << (!device.exists()                                   ? "missing"
                               : !device.isReadable() || !device.isWritable() ? "not yet usable"
                               : m_gone                                       ? "back"
                                        : "still there since the loss");
    if (!device.exists()) {
        m_gone = true;
        return;
    }
    if (!m_gone || !device.isReadable() || !device.isWritable())
        return;
    m_opening = true;
    try {
        m_session->open(m_comNumber, m_baud);
    } catch (const std::exception &error) {
        m_opening = false;
        // A freshly plugged adapter is often busy, or not yet ours, while the system probes it:
        // tried again at every look, for a while.
        const QString reason = QString::fromUtf8(error.what());
        if (!m_failingSince.isValid())
            m_failingSince.start();
        if (m_failingSince.hasExpired(m_retryFor.count())) {
            finish(reason);
            return;
        }
        qCDebug(lcSession) << "reconnect watch:" << m_device << "back, but not opened:" << reason;
        Q_EMIT retrying(reason);
        return;
    }
    m_opening = false;
    m_timer->stop();
    Q_EMIT reconnected(m_device);
}
