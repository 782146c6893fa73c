#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <chrono>

class PrinterSession;
class QTimer;

// After the session's device went away: looks once a second whether it is back, and then opens
// the session again on the same COM number and rate. A device that is still there after the
// loss (the line broke, not the cable) is not back: opening it again would only fail again, so
// it must first be seen missing. udev gives a new node its group a moment after creating it,
// so back means usable, not merely present. A device back that does not open (busy while the
// system probes it) is tried at every look for retryFor(); the watch ends when that has failed
// for so long, when it opened, or when someone else opens the session.
class ReconnectWatch : public QObject
{
    Q_OBJECT

public:
    explicit ReconnectWatch(PrinterSession *session, QObject *parent = nullptr);

    bool isWatching() const;
    QString device() const { return m_device; }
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
    // Watching ended without reconnecting: stopped, opened by someone else, or the device did
    // not open for retryFor() (reason not empty; the session has said why too).
    void ended(const QString &reason);

private:
    void look();
    void finish(const QString &reason);

    PrinterSession *m_session = nullptr;
    QTimer *m_timer = nullptr;
    QString m_device;
    int m_comNumber = 0;
    int m_baud = 0;
    bool m_autoPrintBeforeLoss = false;
    bool m_gone = false; // seen missing since the loss
    bool m_opening = false;
    std::chrono::milliseconds m_retryFor{30'000};
    QElapsedTimer m_failingSince; // since the first failed open after the return
};
