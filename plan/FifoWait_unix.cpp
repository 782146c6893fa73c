// A FIFO's other end waited for in the event loop, so that the termination signals are heard.
#include "plan/FifoWait.h"

#include "session/EventWait.h"
#include "signals/TerminationSignals.h"

#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fifo {

namespace {

// Follows symbolic links, so a link to a FIFO counts as one. A path that cannot be examined counts
// as none: readPlan() then gets its error from the ordinary open, and waitForReader() leaves it to
// whoever opens it.
bool isFifo(const QByteArray &name)
{
    struct stat info
    {
    };
    return ::stat(name.constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

std::optional<QByteArray> readPlan(const QString &path, const TerminationSignals &interrupt,
                                   QString &error)
{
    const QByteArray name = QFile::encodeName(path);
    if (!isFifo(name)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString();
            return std::nullopt;
        }
        return file.readAll();
    }
    // Opened without waiting for a writer; the system tells of none until one has come.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = systemError(errno);
        return std::nullopt;
    }
    QByteArray text;
    bool ended = false;
    std::optional<int> failed;
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    EventWait wait;
    QObject::connect(&notifier, &QSocketNotifier::activated, &wait, [&] {
        char buffer[4096];
        // Takes all there is at each wake. EAGAIN means empty for now with a writer still there;
        // after EINTR the notifier calls again, as the data is still waiting.
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, n);
                continue;
            }
            if (n == 0)
                ended = true; // its writer closed it
            else if (errno != EAGAIN && errno != EINTR)
                failed = errno;
            break;
        }
        // A descriptor at its end stays readable, so an enabled notifier would go on firing.
        if (ended || failed)
            notifier.setEnabled(false);
        wait.wake();
    });
    wait.wakeOn(&interrupt, &TerminationSignals::arrived);
    wait.until([&] { return ended || failed || interrupt.isPending(); });
    ::close(fd);
    // Asked before the signal: a plan read to its end is returned even if a signal came meanwhile.
    if (ended)
        return text;
    error = failed ? systemError(*failed)
                   : QStringLiteral("interrupted while waiting for a program to write it");
    return std::nullopt;
}

bool waitForReader(const QString &path, const TerminationSignals &interrupt,
                   std::unique_ptr<QFile> &held, QString &error)
{
    const QByteArray name = QFile::encodeName(path);
    if (!isFifo(name))
        return true;
    // Without blocking, this open fails with ENXIO while nobody reads, and succeeds at once when a
    // reader is there.
    int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENXIO) {
        // No reader yet: only a blocking open() waits for one, on a thread of its own.
        int opened = -1;
        int openError = 0;
        std::unique_ptr<QThread> opener(QThread::create([&] {
            opened = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
            // errno belongs to each thread, so it is carried over by hand and put back below for
            // the shared error path.
            openError = errno;
        }));
        EventWait wait;
        wait.wakeOn(opener.get(), &QThread::finished);
        wait.wakeOn(&interrupt, &TerminationSignals::arrived);
        opener->start();
        wait.until([&] { return opener->isFinished() || interrupt.isPending(); });
        // Interrupted: a reader of this program's own lets the open return.
        const int own = opener->isFinished()
            ? -1
            : ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Joined before opened and openError are read, and while own is still open: whether the
        // thread's open() began before or after, it finds a reader and returns.
        opener->wait();
        if (own >= 0)
            ::close(own);
        // The signal wins over a reader that came at the same moment, so a descriptor already
        // opened is given up.
        if (interrupt.isPending()) {
            if (opened >= 0)
                ::close(opened);
            error = QStringLiteral("interrupted while waiting for a program to read it");
            return false;
        }
        fd = opened;
        errno = openError;
    }
    if (fd < 0) {
        error = systemError(errno);
        return false;
    }
    // On success the QFile owns the descriptor and closes it when held is reset; until it has
    // taken it over, closing is done here.
    held = std::make_unique<QFile>();
    if (!held->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        error = held->errorString();
        held.reset();
        return false;
    }
    return true;
}

} // namespace fifo
