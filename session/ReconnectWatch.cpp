#include "session/ReconnectWatch.h"

#include "serial/TApdComPort.h"
#include "session/Diagnostics.h"
#include "session/PrinterSession.h"

#include <QTimer>

#include <utility>

namespace {

const char *said(Sighting::Kind kind)
{
    switch (kind) {
    case Sighting::Kind::Missing:
        return "missing";
    case Sighting::Kind::Unchanged:
        return "still there since the loss";
    case Sighting::Kind::NotYetUsable:
        return "not yet usable";
    case Sighting::Kind::Back:
        return "back";
    case Sighting::Kind::Stranger:
        return "a different device";
    }
    return "";
}

} // namespace

Sighting sightLostDevice(const DeviceDescription &lost, const DeviceDescription &atOldPath,
                         const QList<DeviceDescription> &listed, bool seenMissing)
{
    using Kind = Sighting::Kind;
    const auto backAt = [&](const DeviceDescription &found) -> Sighting {
        // Plugged back in between two looks, an adapter has a new number on its bus.
        const bool samePlugging
            = !lost.usb || !found.usb || found.usb->plugging == lost.usb->plugging;
        if (!seenMissing && found.number == lost.number && samePlugging)
            return {Kind::Unchanged, found.path};
        return {found.usable ? Kind::Back : Kind::NotYetUsable, found.path};
    };
    if (!lost.usb) {
        if (!atOldPath.exists())
            return {Kind::Missing, lost.path};
        if (!lost.pseudoTerminal)
            return backAt(atOldPath);
        // A pseudo-terminal that went away is gone for good: the system gives its number to the
        // next program that asks, whose device then stands at the old node. Only a link made
        // anew since leads to the printer again.
        if (!lost.link.isEmpty() && atOldPath.link != lost.link)
            return {atOldPath.usable ? Kind::Back : Kind::NotYetUsable, atOldPath.path};
        if (!seenMissing && atOldPath.number == lost.number)
            return {Kind::Unchanged, atOldPath.path};
        return {Kind::Stranger, lost.path};
    }
    const auto isOurs = [&lost](const DeviceDescription &device) {
        return device.exists() && device.usb && device.usb->isSameAdapter(*lost.usb);
    };
    if (isOurs(atOldPath))
        return backAt(atOldPath);
    for (const DeviceDescription &device : listed) {
        if (isOurs(device))
            return backAt(device);
    }
    return {atOldPath.exists() ? Kind::Stranger : Kind::Missing, lost.path};
}

ReconnectWatch::ReconnectWatch(PrinterSession *session, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_timer(new QTimer(this))
{
    m_timer->setObjectName(QStringLiteral("deviceWatch"));
    // What the device was is asked while it is still there.
    session->port()->describeOpened();
    m_timer->setInterval(kLookInterval);
    connect(m_timer, &QTimer::timeout, this, &ReconnectWatch::look);
    connect(session, &PrinterSession::portLost, this, [this](const QString &device) {
        m_lost = m_session->port()->opened();
        m_device = device;
        m_stranger.clear();
        m_baud = m_session->port()->baud();
        m_autoPrintBeforeLoss = m_session->autoPrint();
        m_gone = false;
        m_failingSince.invalidate();
        m_timer->start();
        // Looked at before anyone hears of the loss, so that a device put back the moment the
        // news is out has still been seen missing; but not opened before they have heard.
        sight();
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

Sighting ReconnectWatch::sight()
{
    const DeviceSurvey &survey = m_session->port()->survey();
    // Only an adapter can come back under another name; listing them takes the system a while.
    Sighting seen
        = sightLostDevice(m_lost, survey.describe(m_lost.path),
                          m_lost.usb ? survey.listAll() : QList<DeviceDescription>{}, m_gone);
    qCDebug(lcSession) << "reconnect watch:" << m_lost.path << said(seen.kind) << seen.device;
    if (seen.kind == Sighting::Kind::Missing || seen.kind == Sighting::Kind::Stranger)
        m_gone = true;
    const QString stranger = seen.kind == Sighting::Kind::Stranger ? seen.device : QString();
    if (std::exchange(m_stranger, stranger) != stranger && !stranger.isEmpty())
        Q_EMIT differentDevice(stranger);
    return seen;
}

void ReconnectWatch::look()
{
    if (!isWatching())
        return;
    const Sighting seen = sight();
    if (seen.kind != Sighting::Kind::Back)
        return;
    m_device = seen.device;
    m_opening = true;
    try {
        m_session->openDevice(seen.device, m_baud);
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
