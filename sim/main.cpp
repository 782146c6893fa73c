// labeller-sim: a simulated labeller on a pseudo-terminal, for a bench without a printer.
// The first line printed is the device to open; then one line per message received, in hex.
// Commands on standard input (and on the control line, with --control): status HH, frame-reply HH,
// answer-frames on|off, reading on|off, silent, talk, delay MS, garbage N, send HEX, clear, reset,
// sync, hangup, reopen, quit.

#include "signals/TerminationSignals.h"
#include "sim/ControlLine.h"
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

bool parseSwitch(const QString &text, bool *on)
{
    if (text != u"on" && text != u"off")
        return false;
    *on = text == u"on";
    return true;
}

// What the command line configured, which reset goes back to.
void configure(SimLabeller &sim, const QCommandLineParser &parser);

// One command, from standard input or the control line; the line to answer it with.
QString command(SimLabeller &sim, const QCommandLineParser &parser, const QString &line)
{
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    const QString verb = words.value(0).toLower();
    const QString arg = words.value(1);
    bool on = false;
    if (verb == u"status" && parseByte(arg)) {
        sim.setStatus(*parseByte(arg));
    } else if (verb == u"frame-reply" && (arg == u"none" || parseByte(arg))) {
        sim.setFrameReply(arg == u"none" ? std::nullopt : parseByte(arg));
    } else if (verb == u"answer-frames" && parseSwitch(arg, &on)) {
        sim.setAnswerFrames(on);
    } else if (verb == u"reading" && parseSwitch(arg, &on)) {
        sim.setReading(on);
    } else if (verb == u"silent") {
        sim.setSilent(true);
    } else if (verb == u"talk") {
        sim.setSilent(false);
    } else if (verb == u"delay") {
        sim.setReplyDelayMs(arg.toInt());
    } else if (verb == u"garbage") {
        sim.sendGarbage(arg.toInt());
    } else if (verb == u"send" && !QByteArray::fromHex(arg.toLatin1()).isEmpty()) {
        sim.send(QByteArray::fromHex(words.mid(1).join(QString()).toLatin1()));
    } else if (verb == u"clear") {
        sim.clearMessages();
    } else if (verb == u"reset") {
        // A client of a simulator that outlives it (one started for a whole run of tests) finds
        // it as started, on a quiet line.
        configure(sim, parser);
        sim.setReading(true);
        sim.discardQueued();
        sim.clearMessages();
    } else if (verb == u"sync") {
        // Nothing to do: its answer comes after the report of every message read before it.
    } else if (verb == u"hangup") {
        sim.hangUp();
    } else if (verb == u"reopen") {
        sim.reopen();
        return QStringLiteral("device %1").arg(sim.devicePath());
    } else if (verb == u"quit") {
        QCoreApplication::quit();
        return QStringLiteral("ok quit");
    } else {
        return QStringLiteral("? commands: status HH | frame-reply HH|none | answer-frames on|off "
                              "| reading on|off | silent | talk | delay MS | garbage N | send HEX "
                              "| clear | reset | sync | hangup | reopen | quit");
    }
    return QStringLiteral("ok %1").arg(line);
}

void addOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral("A simulated labeller on a pseudo-terminal."));
    parser.addHelpOption();
    parser.addVersionOption();
    const auto option = [&parser](const char *name, const char *help, const char *valueName = "",
                                  const char *fallback = "") {
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help),
                                            QString::fromLatin1(valueName),
                                            QString::fromLatin1(fallback)));
    };
    option("link", "Make a symbolic link to the device.", "path");
    option("control",
           "Take commands on a second pseudo-terminal, linked here, and report on it "
           "each message received.",
           "path");
    option("status", "Status byte in hex (default 11).", "hex", "11");
    option("frame-reply", "Reply byte in hex to every frame.", "hex");
    option("delay", "Reply after this many milliseconds.", "ms", "0");
    option("silent", "Answer nothing.");
    option("no-frame-replies", "Answer ENQ only, never a frame.");
    option("pace", "Take 10 bit times a byte at the line's baud.");
    option("quiet", "Do not log the messages received.");
    option("replay", "Answer as the printer in a recorded line log did.", "log");
}

void configure(SimLabeller &sim, const QCommandLineParser &parser)
{
    sim.setStatus(parseByte(parser.value(QStringLiteral("status"))).value_or(0x11));
    sim.setFrameReply(parseByte(parser.value(QStringLiteral("frame-reply"))));
    sim.setReplyDelayMs(parser.value(QStringLiteral("delay")).toInt());
    sim.setSilent(parser.isSet(QStringLiteral("silent")));
    sim.setPacing(parser.isSet(QStringLiteral("pace")));
    sim.setAnswerFrames(!parser.isSet(QStringLiteral("no-frame-replies")));
}

QString now()
{
    return QTime::currentTime().toString(u"HH:mm:ss.zzz") + QStringLiteral("  ");
}

// Commands typed on standard input, a line each, for as long as it stays open.
class TypedCommands : public QObject
{
public:
    TypedCommands(SimLabeller &sim, const QCommandLineParser &parser)
        : m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_input, &QSocketNotifier::activated, this, [this, &sim, &parser] {
            char buffer[512];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                m_input.setEnabled(false); // standard input closed: keep serving until killed
                return;
            }
            m_typed.append(buffer, n);
            for (const QString &line : takeLines(m_typed))
                say(command(sim, parser, line));
        });
    }

private:
    QSocketNotifier m_input;
    QByteArray m_typed;
};

// The control line: each command comes after a number of the sender's choosing, which its answer
// repeats, so that a program can wait for the answer to its own command. Each message received is
// reported as "rx", its number since the start, the replies owed when it came, and its bytes in
// hex.
std::unique_ptr<ControlLine> controlLine(SimLabeller &sim, const QCommandLineParser &parser)
{
    auto control = std::make_unique<ControlLine>();
    control->setLink(parser.value(QStringLiteral("control")));
    say(QStringLiteral("control %1").arg(control->devicePath()));
    QObject::connect(control.get(), &ControlLine::lineReceived, control.get(),
                     [&sim, &parser, line = control.get()](const QString &text) {
                         const qsizetype space = text.indexOf(u' ');
                         if (space < 0) {
                             line->say(QStringLiteral("? a number, then the command"));
                             return;
                         }
                         line->say(text.left(space) + u' '
                                   + command(sim, parser, text.mid(space + 1).trimmed()));
                     });
    QObject::connect(&sim, &SimLabeller::messageReceived, control.get(),
                     [&sim, line = control.get(), seq = 0](const QByteArray &bytes) mutable {
                         line->say(QStringLiteral("rx %1 %2 %3")
                                       .arg(++seq)
                                       .arg(sim.messages().last().repliesOwed)
                                       .arg(QString::fromLatin1(bytes.toHex())));
                     });
    return control;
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
    addOptions(parser);
    parser.process(app);

    // Read before the device is made: a file that is not a log leaves nothing behind.
    const QString replay = parser.value(QStringLiteral("replay"));
    std::optional<Replay> recorded;
    if (!replay.isEmpty()) {
        QString error;
        QString cut;
        recorded = Replay::read(replay, &error, &cut);
        if (!recorded) {
            std::fputs(qPrintable(QStringLiteral("labeller-sim: %1\n").arg(error)), stderr);
            return 2;
        }
        if (!cut.isEmpty())
            std::fputs(qPrintable(QStringLiteral("labeller-sim: %1\n").arg(cut)), stderr);
    }

    SimLabeller sim;
    configure(sim, parser);
    if (parser.isSet(QStringLiteral("link")))
        sim.setLink(parser.value(QStringLiteral("link")));
    say(sim.devicePath());
    std::unique_ptr<ReplayPlayer> player;
    if (recorded) {
        say(QStringLiteral("replaying %1: %2 messages over %3 s, from the first message received")
                .arg(replay)
                .arg(recorded->messageCount())
                .arg(double(recorded->spanNs()) / 1e9, 0, 'f', 1));
        player = std::make_unique<ReplayPlayer>(std::move(*recorded), &sim);
        QObject::connect(player.get(), &ReplayPlayer::said, &sim,
                         [](const QString &line) { say(now() + line); });
    }
    if (!parser.isSet(QStringLiteral("quiet")))
        QObject::connect(&sim, &SimLabeller::messageReceived, &sim, [](const QByteArray &bytes) {
            say(now() + QString::fromLatin1(bytes.toHex(' ')));
        });
    const TypedCommands typed(sim, parser);
    std::unique_ptr<ControlLine> control;
    if (parser.isSet(QStringLiteral("control")))
        control = controlLine(sim, parser);
    return app.exec();
}
