/*
 * Turns bytes from a pseudo-terminal into whole command lines and sends lines back without
 * blocking. The read notifier drives read(), which gathers bytes in m_received until takeLines()
 * finds a line end; say() queues in m_output, flush() writes what fits, and the write notifier
 * brings flush() back for the rest.
 */
#include "sim/ControlLine.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <unistd.h>

QStringList takeLines(QByteArray &pending)
{
    QStringList lines;
    // From "a\r\n\nb" this takes "a", drops the empty line and leaves "b" in pending.
    for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
        const QString line = QString::fromUtf8(pending.left(end)).trimmed();
        pending.remove(0, end + 1);
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

ControlLine::ControlLine(QObject *parent)
    : QObject(parent)
    , m_pty(openRawPty())
    , m_readNotifier(new QSocketNotifier(m_pty.master, QSocketNotifier::Read, this))
    , m_writeNotifier(new QSocketNotifier(m_pty.master, QSocketNotifier::Write, this))
{
    connect(m_readNotifier, &QSocketNotifier::activated, this, &ControlLine::read);
    // Off while m_output is empty: a pseudo-terminal with room would otherwise wake the event loop
    // without end.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &ControlLine::flush);
}

ControlLine::~ControlLine()
{
    ::close(m_pty.master);
    ::close(m_pty.slave);
    // A link that someone has since pointed at another device is left alone.
    if (!m_linkPath.isEmpty() && QFileInfo(m_linkPath).symLinkTarget() == m_pty.devicePath)
        QFile::remove(m_linkPath);
}

void ControlLine::setLink(const QString &linkPath)
{
    m_linkPath = linkPath;
    linkDevice(m_pty.devicePath, linkPath);
}

void ControlLine::say(const QString &line)
{
    m_output += line.toUtf8() + '\n';
    flush();
}

void ControlLine::read()
{
    char buffer[4096];
    const ssize_t n = ::read(m_pty.master, buffer, sizeof buffer);
    if (n <= 0)
        return;
    m_received.append(buffer, n);
    for (const QString &line : takeLines(m_received))
        Q_EMIT lineReceived(line);
}

void ControlLine::flush()
{
    while (!m_output.isEmpty()) {
        const ssize_t n = ::write(m_pty.master, m_output.constData(), size_t(m_output.size()));
        if (n <= 0)
            break;
        m_output.remove(0, n);
    }
    m_writeNotifier->setEnabled(!m_output.isEmpty());
}
