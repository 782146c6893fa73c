/*
 * Claims a given pseudo-terminal number by opening pairs until one lands on it, then collects what
 * is written there. The constructor settles whether the node was won; received() reads and the
 * destructor closes only if it was.
 */
#include "support/StrangerPty.h"

#include <QList>

#include <unistd.h>

namespace {

// The number of a pseudo-terminal's node (/dev/pts/7 is 7); -1 for another node.
int numberOf(const QString &node)
{
    const QString prefix = QStringLiteral("/dev/pts/");
    bool ok = false;
    const int number = node.startsWith(prefix) ? node.mid(prefix.size()).toInt(&ok) : -1;
    return ok ? number : -1;
}

void closeBoth(const RawPty &pty)
{
    ::close(pty.master);
    ::close(pty.slave);
}

} // namespace

StrangerPty::StrangerPty(const QString &node)
{
    const int wanted = numberOf(node);
    QList<RawPty> below;
    while (wanted >= 0) {
        const RawPty pty = openRawPty();
        const int number = numberOf(pty.devicePath);
        if (number == wanted) {
            m_pty = pty;
            break;
        }
        if (number < 0 || number > wanted) {
            closeBoth(pty);
            break;
        }
        // Held open until the search ends, or the next request could get the same number again:
        // wanting 7 with 5 and 6 free, two are held before the third matches.
        below.append(pty);
    }
    for (const RawPty &pty : std::as_const(below))
        closeBoth(pty);
}

StrangerPty::~StrangerPty()
{
    if (isThere())
        closeBoth(m_pty);
}

QByteArray StrangerPty::received()
{
    char buffer[256];
    ssize_t n = 0;
    while (isThere() && (n = ::read(m_pty.master, buffer, sizeof buffer)) > 0)
        m_received.append(buffer, n);
    return m_received;
}
