#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>

#include "serial/DeviceIdentity.h"

class PrinterSession;
class QTimer;

// What one look at the system says of a lost device.
struct Sighting
{
    enum class Kind {
        Missing, // nowhere to be seen
        Unchanged, // the very device lost, there since the loss: the line broke, not the cable
        NotYetUsable, // back, but not yet ours to read and write (udev sets its group a moment
                      // after making the node)
        Back, // back, and worth opening at device
        Stranger, // not back, and a different device has taken its path (device)
    };
    Kind kind = Kind::Missing;
    QString device;
};

// The rule for a lost device, over descriptions only. An adapter (a USB identity) is found by
// that identity under whatever path it has now, preferring the path it was opened by, and never
// taken for another adapter at that path. A device without an identity is known by its path
// alone: back once it was seen missing, or once the path leads to another device number (a
// link made anew while nobody looked). A pseudo-terminal never comes back once it went: only a
// link made anew counts as the printer back, and whatever else stands at its path is another
// program's. A device still there since the loss is not back: opening it again would only fail
// again; but an adapter with a new number on its bus was plugged in again. listed are the serial
// devices the system lists; atOldPath is what the lost device's path leads to now.
Sighting sightLostDevice(const DeviceDescription &lost, const DeviceDescription &atOldPath,
                         const QList<DeviceDescription> &listed, bool seenMissing);

// After the session's device went away: looks once a second, by the rule above, whether it is
// back, and then opens the session again on it at the same rate. A device back that does not
// open (busy while the system probes it) is tried at every look for retryFor(); the watch ends
// when that has failed for so long, when it opened, or when someone else opens the session.
class ReconnectWatch : public QObject
{
    Q_OBJECT

public:
    // One look a second is quick enough for a cable plugged back in and costs next to nothing.
    static constexpr std::chrono::milliseconds kLookInterval{1000};

    explicit ReconnectWatch(PrinterSession *session, QObject *parent = nullptr);

    bool isWatching() const;
    // The device lost, or the one it was found again as, once it is back.
    QString device() const { return m_device; }
    // The path a different device has taken, as seen at the last look; empty when none has.
    QString differentDevicePath() const { return m_stranger; }
    // Whether Auto-Print was on when the device went away; opening again leaves it off.
    bool autoPrintBeforeLoss() const { return m_autoPrintBeforeLoss; }
    // The operator chose otherwise: what was lost is no longer wanted.
    void stop();
    // How long a device that is back is tried before the watch gives up (30 s).
    void setRetryFor(std::chrono::milliseconds span) { m_retryFor = span; }

Q_SIGNALS:
    void started(const QString &device);
    // Open again on the device.
    void reconnected(const QString &device);
    // The device is back but did not open; it is tried again at the next look.
    void retrying(const QString &reason);
    // A different device now has the lost one's path; it is not opened. Said once each time
    // one turns up.
    void differentDevice(const QString &device);
    // Watching ended without reconnecting: stopped, opened by someone else, or the device did
    // not open for retryFor() (reason not empty; the session has said why too).
    void ended(const QString &reason);

private:
    // Applies the rule to what the system says now; notes a device missing or a stranger.
    Sighting sight();
    void look(); // the timer's: sight(), and open a device that is back
    void finish(const QString &reason);

    PrinterSession *m_session = nullptr;
    QTimer *m_timer = nullptr;
    DeviceDescription m_lost; // as it was when it opened
    QString m_device;
    QString m_stranger; // the path a different device was last seen at
    int m_baud = 0;
    bool m_autoPrintBeforeLoss = false;
    bool m_gone = false; // seen missing since the loss
    bool m_opening = false;
    std::chrono::milliseconds m_retryFor{30'000};
    QElapsedTimer m_failingSince; // since the first failed open after the return
};
