// labeller-sim: a simulated labeller on a pseudo-terminal, for a bench without a printer.
// The first line printed is the device to open; then one line per message received, in hex.
// Commands on standard input: status HH, silent, talk, delay MS, garbage N, hangup, reopen, quit.

#include "signals/TerminationSignals.h"
#include "sim/Replay.h"
#include "sim/SimLabeller.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTime>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

std::optional<quint8> parseByte(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok || value > 0xFF)
        return std::nullopt;
    return quint8(value);
}

void command(SimLabeller &sim, const QString &line)
{
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return;
    const QString verb = words.front().toLower();
    const QString arg = words.value(1);
    if (verb == u"status" && parseByte(arg)) {
        sim.setStatus(*parseByte(arg));
    } else if (verb == u"silent") {
        sim.setSilent(true);
    } else if (verb == u"talk") {
        sim.setSilent(false);
    } else if (verb == u"delay") {
        sim.setReplyDelayMs(arg.toInt());
    } else if (verb == u"garbage") {
        sim.sendGarbage(arg.toInt());
    } else if (verb == u"hangup") {
        sim.hangUp();
    } else if (verb == u"reopen") {
        sim.reopen();
        say(QStringLiteral("device %1").arg(sim.devicePath()));
        return;
    } else if (verb == u"quit") {
        QCoreApplication::quit();
        return;
    } else {
        say(QStringLiteral("? commands: status HH | silent | talk | delay MS | garbage N | "
                           "hangup | reopen | quit"));
        return;
    }
    say(QStringLiteral("ok %1").arg(line));
}

} // namespace

int main(int argc, char *argv[])
{
    // Ctrl+C and SIGTERM end the event loop, so that the simulator's link goes as on a normal
    // end: one left behind would point at whatever pseudo-terminal a later program gets.
    const int terminationSignals = TerminationSignals::block();
    QCoreApplication app(argc, argv);
    TerminationSignals terminate(terminationSignals);
    QObject::connect(&terminate, &TerminationSignals::arrived, &app, &QCoreApplication::quit);
    QCoreApplication::setApplicationName(QStringLiteral("labeller-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LABELLER_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A simulated labeller on a pseudo-terminal."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption link(QStringLiteral("link"),
                                  QStringLiteral("Make a symbolic link to the device."),
                                  QStringLiteral("path"));
    const QCommandLineOption status(QStringLiteral("status"),
                                    QStringLiteral("Status byte in hex (default 11)."),
                                    QStringLiteral("hex"), QStringLiteral("11"));
    const QCommandLineOption frameReply(QStringLiteral("frame-reply"),
                                        QStringLiteral("Reply byte in hex to every frame."),
                                        QStringLiteral("hex"));
    const QCommandLineOption delay(QStringLiteral("delay"),
                                   QStringLiteral("Reply after this many milliseconds."),
                                   QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption silent(QStringLiteral("silent"), QStringLiteral("Answer nothing."));
    const QCommandLineOption mute(QStringLiteral("no-frame-replies"),
                                  QStringLiteral("Answer ENQ only, never a frame."));
    const QCommandLineOption pace(QStringLiteral("pace"),
                                  QStringLiteral("Take 10 bit times a byte at the line's baud."));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("Do not log the messages received."));
    const QCommandLineOption replay(
        QStringLiteral("replay"),
        QStringLiteral("Answer as the printer in a recorded line log did."), QStringLiteral("log"));
    parser.addOptions({link, status, frameReply, delay, silent, mute, pace, quiet, replay});
    parser.process(app);

    // Read before the device is made: a file that is not a log leaves nothing behind.
    std::optional<Replay> recorded;
    if (parser.isSet(replay)) {
        QString error;
        recorded = Replay::read(parser.value(replay), &error);
        if (!recorded) {
            std::fputs(qPrintable(QStringLiteral("labeller-sim: %1\n").arg(error)), stderr);
            return 2;
        }
    }

    SimLabeller sim;
    sim.setStatus(parseByte(parser.value(status)).value_or(0x11));
    if (parser.isSet(frameReply))
        sim.setFrameReply(parseByte(parser.value(frameReply)));
    sim.setReplyDelayMs(parser.value(delay).toInt());
    sim.setSilent(parser.isSet(silent));
    sim.setPacing(parser.isSet(pace));
    sim.setAnswerFrames(!parser.isSet(mute));
    if (parser.isSet(link))
        sim.setLink(parser.value(link));
    say(sim.devicePath());
    std::unique_ptr<ReplayPlayer> player;
    if (recorded) {
        say(QStringLiteral("replaying %1: %2 messages over %3 s, from the first message received")
                .arg(parser.value(replay))
                .arg(recorded->messageCount())
                .arg(double(recorded->spanNs()) / 1e9, 0, 'f', 1));
        player = std::make_unique<ReplayPlayer>(std::move(*recorded), &sim);
        QObject::connect(player.get(), &ReplayPlayer::said, &sim, [](const QString &line) {
            say(QTime::currentTime().toString(u"HH:mm:ss.zzz") + QStringLiteral("  ") + line);
        });
    }

    if (!parser.isSet(quiet)) {
        QObject::connect(&sim, &SimLabeller::messageReceived, &sim, [](const QByteArray &bytes) {
            say(QTime::currentTime().toString(u"HH:mm:ss.zzz") + QStringLiteral("  ")
                + QString::fromLatin1(bytes.toHex(' ')));
        });
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray typed;
    QObject::connect(&input, &QSocketNotifier::activated, &sim, [&] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false); // standard input closed: keep serving until killed
            return;
        }
        typed.append(buffer, n);
        for (qsizetype end = typed.indexOf('\n'); end >= 0; end = typed.indexOf('\n')) {
            command(sim, QString::fromLocal8Bit(typed.left(end)).trimmed());
            typed.remove(0, end + 1);
        }
    });

    return app.exec();
}
