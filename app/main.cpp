#include "forms/fMain.h"

#include <QApplication>
#include <QSocketNotifier>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>
#endif

namespace {

// Ctrl+C in the terminal and a polite kill close the window as its close box would, so that the
// settings are written. The signals are blocked before any thread starts, so that no thread
// takes them the default way, and read from a descriptor in the event loop, where closing is
// safe. A signal that whoever started the tester ignores stays ignored. Returns the descriptor,
// or -1 where the signals keep their default.
int blockTerminationSignals()
{
#ifdef Q_OS_LINUX
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction current = {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&blocked, signal);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    return signalfd(-1, &blocked, SFD_CLOEXEC | SFD_NONBLOCK);
#else
    return -1;
#endif
}

void closeOnTerminationSignals(int descriptor, QWidget *window)
{
#ifdef Q_OS_LINUX
    if (descriptor < 0)
        return;
    auto *notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [descriptor, window] {
        signalfd_siginfo info;
        while (::read(descriptor, &info, sizeof info) == sizeof info) { }
        window->close();
    });
#else
    Q_UNUSED(descriptor);
    Q_UNUSED(window);
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    const int terminationSignals = blockTerminationSignals();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("labeller-tester"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tarnwell Labeller Tester"));
    TfrmMain frmMain;
    closeOnTerminationSignals(terminationSignals, &frmMain);
    frmMain.show();
    return app.exec();
}
