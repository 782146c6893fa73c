#pragma once

#include "sim/RawPty.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QStringList>

class QSocketNotifier;

// The whole lines at the front of pending, taken off it: trimmed (a Windows program may end
// them with CR LF), empty ones left out. What follows the last line end stays for the next read.
QStringList takeLines(QByteArray &pending);

// A second pseudo-terminal beside the printer's, for whoever drives the simulator from another
// program: it takes the commands standard input takes, a line each, and carries our lines back.
// A test opens it by port name like the printer's line, so that a Windows program under Wine
// reaches it through a COM port of its own.
class ControlLine : public QObject
{
    Q_OBJECT

public:
    explicit ControlLine(QObject *parent = nullptr); // throws std::runtime_error
    ~ControlLine() override;

    QString devicePath() const { return m_pty.devicePath; }
    // A symbolic link to the device, removed again at the end while still ours.
    void setLink(const QString &linkPath);

    // One line to the far end; kept here while the pseudo-terminal is full.
    void say(const QString &line);

Q_SIGNALS:
    void lineReceived(const QString &line);

private:
    void read();
    void flush();

    RawPty m_pty;
    QString m_linkPath;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_received;
    QByteArray m_output;
};
