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

// Flushed at once, because output to a pipe is held back in blocks: a script waiting for the
// device name would otherwise wait for the buffer to fill.
void say(const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

// Reads base 16, so "11" gives 0x11 (17 decimal). Empty text, text that is not hex, and values
// over FF such as "1FF" (511) give nothing, and each caller decides what that means.
std::optional<quint8> parseByte(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok || value > 0xFF)
        return std::nullopt;
    return quint8(value);
}

// Branches that fall out of the chain share the "ok" line at the end; those that return have
// printed their own answer or need none.
void command(SimLabeller &sim, const QString &line)
{
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return;
    const QString verb = words.front().toLower();
    const QString arg = words.value(1);
    // The byte is part of the condition, so "status" with a missing or unreadable byte ends in the
    // last branch and prints the list of commands, leaving the status as it was.
    if (verb == u"status" && parseByte(arg)) {
        sim.setStatus(*parseByte(arg));
    } else if (verb == u"silent") {
        // This outranks a script, so replayed answers stop too. Messages are still recorded and
        // logged, and replies already waiting on a timer still go out.
        sim.setSilent(true);
    } else if (verb == u"talk") {
        sim.setSilent(false);
    } else if (verb == u"delay") {
        // A missing or unreadable number counts as 0, so "delay" alone removes the delay.
        sim.setReplyDelayMs(arg.toInt());
    } else if (verb == u"garbage") {
        sim.sendGarbage(arg.toInt());
    } else if (verb == u"hangup") {
        sim.hangUp();
    } else if (verb == u"reopen") {
        sim.reopen();
        // The new pseudo-terminal may have another name, so the reader is told it in place of
        // "ok".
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

void addOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral("A simulated labeller on a pseudo-terminal."));
    parser.addHelpOption();
    parser.addVersionOption();
    // An option with a value name takes a value; with an empty one it is a plain switch, to be
    // asked for with isSet().
    const auto option = [&parser](const char *name, const char *help, const char *valueName = "",
                                  const char *fallback = "") {
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help),
                                            QString::fromLatin1(valueName),
                                            QString::fromLatin1(fallback)));
    };
    option("link", "Make a symbolic link to the device.", "path");
    option("status", "Status byte in hex (default 11).", "hex", "11");
    option("frame-reply", "Reply byte in hex to every frame.", "hex");
    option("delay", "Reply after this many milliseconds.", "ms", "0");
    option("silent", "Answer nothing.");
    option("no-frame-replies", "Answer ENQ only, never a frame.");
    option("pace", "Take 10 bit times a byte at the line's baud.");
    option("quiet", "Do not log the messages received.");
    option("replay", "Answer as the printer in a recorded line log did.", "log");
}

// Needs the device to exist already, since the link is made to its path.
void configure(SimLabeller &sim, const QCommandLineParser &parser)
{
    sim.setStatus(parseByte(parser.value(QStringLiteral("status"))).value_or(0x11));
    if (parser.isSet(QStringLiteral("frame-reply")))
        sim.setFrameReply(parseByte(parser.value(QStringLiteral("frame-reply"))));
    sim.setReplyDelayMs(parser.value(QStringLiteral("delay")).toInt());
    sim.setSilent(parser.isSet(QStringLiteral("silent")));
    sim.setPacing(parser.isSet(QStringLiteral("pace")));
    sim.setAnswerFrames(!parser.isSet(QStringLiteral("no-frame-replies")));
    if (parser.isSet(QStringLiteral("link")))
        sim.setLink(parser.value(QStringLiteral("link")));
}

QString now()
{
    return QTime::currentTime().toString(u"HH:mm:ss.zzz") + QStringLiteral("  ");
}

// Commands typed on standard input, a line each, for as long as it stays open.
class TypedCommands : public QObject
{
public:
    // Keeps a reference to sim, which must outlive this object.
    explicit TypedCommands(SimLabeller &sim)
        : m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_input, &QSocketNotifier::activated, this, [this, &sim] {
            char buffer[512];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                // At end of input the descriptor stays readable, so an enabled notifier would fire
                // without pause.
                m_input.setEnabled(false); // standard input closed: keep serving until killed
                return;
            }
            m_typed.append(buffer, n);
            // One read may bring part of a line or several. "status 1" followed by "2\nsilent\n"
            // runs "status 12" and then "silent"; whatever follows the last newline waits in
            // m_typed for the next read.
            for (qsizetype end = m_typed.indexOf('\n'); end >= 0; end = m_typed.indexOf('\n')) {
                command(sim, QString::fromLocal8Bit(m_typed.left(end)).trimmed());
                m_typed.remove(0, end + 1);
            }
        });
    }

private:
    QSocketNotifier m_input;
    QByteArray m_typed;
};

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
    addOptions(parser);
    // Ends the program itself for help, version or an unknown option, which is why the name and
    // version are set before it and the device is made after it.
    parser.process(app);

    // Read before the device is made: a file that is not a log leaves nothing behind.
    const QString replay = parser.value(QStringLiteral("replay"));
    std::optional<Replay> recorded;
    if (!replay.isEmpty()) {
        QString error;
        recorded = Replay::read(replay, &error);
        if (!recorded) {
            std::fputs(qPrintable(QStringLiteral("labeller-sim: %1\n").arg(error)), stderr);
            return 2;
        }
    }

    SimLabeller sim;
    configure(sim, parser);
    // Comes after configure(), so a link asked for is in place by the time a reader sees the
    // device name.
    say(sim.devicePath());
    std::unique_ptr<ReplayPlayer> player;
    if (recorded) {
        say(QStringLiteral("replaying %1: %2 messages over %3 s, from the first message received")
                .arg(replay)
                .arg(recorded->messageCount())
                .arg(double(recorded->spanNs()) / 1e9, 0, 'f', 1));
        // The record is moved away here, so its counts are printed first. The player is declared
        // after sim and therefore destroyed before it, as it holds a pointer to it.
        player = std::make_unique<ReplayPlayer>(std::move(*recorded), &sim);
        QObject::connect(player.get(), &ReplayPlayer::said, &sim,
                         [](const QString &line) { say(now() + line); });
    }
    if (!parser.isSet(QStringLiteral("quiet")))
        QObject::connect(&sim, &SimLabeller::messageReceived, &sim, [](const QByteArray &bytes) {
            // The signal is emitted before the answer is worked out, so a message is logged ahead
            // of its reply.
            say(now() + QString::fromLatin1(bytes.toHex(' ')));
        });
    const TypedCommands typed(sim);
    return app.exec();
}
