#include "cli/LabellerCli.h"

#include "cli/CliPlatform.h"
#include "printer/Commands.h"
#include "printer/FormatFile.h"
#include "printer/Protocol.h"
#include "serial/SerialError.h"
#include "serial/TApdComPort.h"
#include "session/EventWait.h"
#include "session/LogFile.h"
#include "session/ReconnectWatch.h"
#include "session/TerminationSignals.h"
#include "settings/IniFile.h"
#include "settings/PortMap.h"
#include "settings/SettingsLocation.h"
#include "settings/Setup.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QRegularExpression>

#include <cstdio>
#include <limits>

namespace {

constexpr int kMaxFrame = TApdComPort::kOutputQueueSize;

// A line of piped progress: "40 %  12 frames answered".
QString progressLine(int percent, int framesAnswered)
{
    return QStringLiteral("%1 %  %2 frames answered").arg(percent).arg(framesAnswered);
}

// ISO 8601 with the offset from UTC, so that a report read elsewhere means the same moment.
QString stamp(const QDateTime &at)
{
    return at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// What a message says, as the line monitor says it: "status request", "set speed 60",
// "frame 3".
QString sentMeaning(const QByteArray &bytes, const MessageLedger::Message &message)
{
    if (message.kind == PrinterSession::Sent::FormatFrame)
        return QStringLiteral("frame %1").arg(message.frame);
    return printer::describeMessage(bytes);
}

// The reply bytes a --expect value accepts: those whose status text it is (any case), or the one
// byte it names in hex.
std::optional<QList<quint8>> expectedStatus(const QString &text)
{
    QList<quint8> bytes;
    if (text.startsWith(u"0x", Qt::CaseInsensitive)) {
        bool ok = false;
        const uint value = text.mid(2).toUInt(&ok, 16);
        if (ok && value <= 0xFF)
            bytes.append(quint8(value));
    } else {
        for (int byte = 0; byte <= 0xFF; ++byte)
            if (printer::statusText(quint8(byte)).compare(text.simplified(), Qt::CaseInsensitive)
                == 0)
                bytes.append(quint8(byte));
    }
    return bytes.isEmpty() ? std::nullopt : std::optional(bytes);
}

// A wait that lasts until a moment of the session's clock, a little past it rather than short.
std::chrono::milliseconds until(qint64 atNs)
{
    return std::chrono::milliseconds(qMax<qint64>(0, (atNs - PrinterSession::nowNs()) / 1'000'000)
                                     + 1);
}

void print(std::FILE *stream, const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stream);
    std::fflush(stream);
}

} // namespace

QString LabellerCli::help()
{
    return QStringLiteral(
        "Usage: labeller-cli [--port COMn|DEVICE] [--baud 9600|19200] [--settings FILE]\n"
        "                    [--quiet] [--json] [--log FILE] COMMAND ...\n"
        "\n"
        "Commands:\n"
        "  status [--expect STATUS] one status request; prints its own answer's text\n"
        "                          (--expect ok, \"out of labels\", 0x1C: exit 6 on another)\n"
        "  watch [--seconds N] [--reconnect]\n"
        "                          prints each change of status, until N seconds or Ctrl+C;\n"
        "                          --reconnect keeps watching across a pulled cable, connecting\n"
        "                          again once the device is back\n"
        "  print [--count N] [--timeout S]\n"
        "                          N print-label messages, one per \"Ok\" answer; gives up\n"
        "                          after S seconds (default 10) without one\n"
        "  speed 40|50|60|70|80    the speed frame\n"
        "  skip TEXT               the skip-distance frame\n"
        "  send FILE.dwn [--retries N] [--empty-wait SECONDS] [--ignore-offline]\n"
        "                          the format download, frame by frame\n"
        "  check FILE.dwn [--strict]\n"
        "                          reads the file as the download would; sends nothing\n"
        "                          (--strict: a last frame without its end fails too)\n"
        "\n"
        "speed, skip and print end with a status request: its answer proves the printer\n"
        "heard. Every command names the device it opened on standard error.\n"
        "\n"
        "Options:\n"
        "  --port COMn|DEVICE      COM1 to COM8 through [Ports] of the settings file, or a\n"
        "                          device path;\n"
        "                          default: the port last chosen in the tester, else COM1\n"
        "  --baud 9600|19200       default 19200\n"
        "  --settings FILE         default: the tester's, labeller-tester.ini beside this\n"
        "                          program where it can be written there, else\n"
        "                          ~/.config/labeller-tester/labeller-tester.ini; a FILE\n"
        "                          named here must exist\n"
        "  --quiet                 nothing but errors\n"
        "  --json                  one JSON object per event on standard output\n"
        "  --log FILE              appends the line log to FILE: every message, reply and event,\n"
        "                          as the tester's line monitor saves it\n"
        "  --version               the version and where the settings file is\n"
        "\n"
        "Exit codes:\n"
        "  0    done\n"
        "  2    usage: unknown command or option, bad or missing argument\n"
        "  3    the port could not be opened, or was lost\n"
        "  4    the printer did not answer (status, or a frame after its retries), or did\n"
        "       not report itself empty in time\n"
        "  5    the format file is missing, unreadable, has no frame, or has a frame too\n"
        "       long (check --strict: or ends inside its last frame)\n"
        "  6    status --expect: the printer answered with another status\n"
        "  130  interrupted (Ctrl+C); the port is closed cleanly\n");
}

LabellerCli::LabellerCli(QStringList arguments, int terminationSignals, QObject *parent)
    : QObject(parent)
    , m_arguments(std::move(arguments))
    , m_session(new PrinterSession(&QDateTime::currentDateTime, this))
    , m_interrupt(new TerminationSignals(terminationSignals, this))
{ }

LabellerCli::~LabellerCli() = default;

std::optional<LabellerCli::Options> LabellerCli::parse(QString &error) const
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption port(QStringLiteral("port"), {}, QStringLiteral("port"));
    const QCommandLineOption baud(QStringLiteral("baud"), {}, QStringLiteral("baud"));
    const QCommandLineOption settings(QStringLiteral("settings"), {}, QStringLiteral("file"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), {}, QStringLiteral("n"));
    const QCommandLineOption count(QStringLiteral("count"), {}, QStringLiteral("n"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), {}, QStringLiteral("s"));
    const QCommandLineOption expect(QStringLiteral("expect"), {}, QStringLiteral("status"));
    const QCommandLineOption strict(QStringLiteral("strict"));
    const QCommandLineOption reconnect(QStringLiteral("reconnect"));
    const QCommandLineOption retries(QStringLiteral("retries"), {}, QStringLiteral("n"));
    const QCommandLineOption emptyWait(QStringLiteral("empty-wait"), {}, QStringLiteral("s"));
    const QCommandLineOption ignoreOffline(QStringLiteral("ignore-offline"));
    const QCommandLineOption quiet(QStringLiteral("quiet"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption log(QStringLiteral("log"), {}, QStringLiteral("file"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions({port, baud, settings, seconds, count, timeout, expect, strict, reconnect,
                       retries, emptyWait, ignoreOffline, quiet, json, log, help, version});
    if (!parser.parse(m_arguments)) {
        error = parser.errorText();
        return std::nullopt;
    }
    Options options;
    if (parser.isSet(help) || parser.isSet(version)) {
        options.command = parser.isSet(help) ? QStringLiteral("help") : QStringLiteral("version");
        options.settings = parser.value(settings);
        return options;
    }
    const auto number = [&](const QCommandLineOption &option, int fallback, int least) {
        if (!parser.isSet(option))
            return std::optional(fallback);
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < least) {
            error = QStringLiteral("--%1 takes a whole number of at least %2, not \"%3\"")
                        .arg(option.names().front())
                        .arg(least)
                        .arg(parser.value(option));
            return std::optional<int>();
        }
        return std::optional(value);
    };
    const auto baudValue = number(baud, 19200, 1);
    const auto secondsValue = number(seconds, 0, 1);
    const auto countValue = number(count, 1, 1);
    const auto timeoutValue = number(timeout, 10, 1);
    const auto retriesValue = number(retries, 0, 0);
    const auto emptyWaitValue = number(emptyWait, 60, 0);
    if (!baudValue || !secondsValue || !countValue || !timeoutValue || !retriesValue
        || !emptyWaitValue)
        return std::nullopt;
    if (*baudValue != 9600 && *baudValue != 19200) {
        error = QStringLiteral("--baud is 9600 or 19200, not %1").arg(*baudValue);
        return std::nullopt;
    }
    options.port = parser.value(port);
    static const QRegularExpression kComNumber(QStringLiteral("^COM([0-9]+):?$"),
                                               QRegularExpression::CaseInsensitiveOption);
    if (const auto com = kComNumber.match(options.port); com.hasMatch()) {
        const int number = com.captured(1).toInt();
        if (number < 1 || number > settings::kComPorts) {
            error = QStringLiteral("--port takes COM1 to COM8 or a device path, not \"%1\"")
                        .arg(options.port);
            return std::nullopt;
        }
    }
    options.baud = *baudValue;
    // A file named on purpose that is not there is a typing error, not a wish for defaults.
    if (parser.isSet(settings) && !QFileInfo(parser.value(settings)).isFile()) {
        error = QStringLiteral("the settings file %1 does not exist").arg(parser.value(settings));
        return std::nullopt;
    }
    // The tester's own file: the same rule finds the same file.
    options.settings = parser.isSet(settings)
        ? parser.value(settings)
        : settings::SettingsLocation(QCoreApplication::applicationDirPath(),
                                     QStringLiteral("labeller-tester.ini"))
              .readPath();
    options.seconds = *secondsValue;
    options.count = *countValue;
    options.timeoutSeconds = *timeoutValue;
    options.expect = parser.value(expect);
    options.strict = parser.isSet(strict);
    options.reconnect = parser.isSet(reconnect);
    if (parser.isSet(expect) && !expectedStatus(options.expect)) {
        error = QStringLiteral("--expect takes a status text (ok, \"label ready\", ...) or a reply "
                               "byte in hex (0x1C), not \"%1\"")
                    .arg(options.expect);
        return std::nullopt;
    }
    options.retries = *retriesValue;
    options.emptyWaitSeconds = *emptyWaitValue;
    options.ignoreOffline = parser.isSet(ignoreOffline);
    options.quiet = parser.isSet(quiet);
    options.json = parser.isSet(json);
    options.log = parser.value(log);

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        error = QStringLiteral("no command given");
        return std::nullopt;
    }
    options.command = positional.takeFirst();
    options.arguments = positional;
    static const QHash<QString, int> kArguments{
        {QStringLiteral("status"), 0}, {QStringLiteral("watch"), 0}, {QStringLiteral("print"), 0},
        {QStringLiteral("speed"), 1},  {QStringLiteral("skip"), 1},  {QStringLiteral("send"), 1},
        {QStringLiteral("check"), 1}};
    const auto expected = kArguments.constFind(options.command);
    if (expected == kArguments.cend()) {
        error = QStringLiteral("unknown command \"%1\"").arg(options.command);
        return std::nullopt;
    }
    if (options.arguments.size() != *expected) {
        error = *expected == 0 ? QStringLiteral("%1 takes no argument").arg(options.command)
                               : QStringLiteral("%1 takes one argument").arg(options.command);
        return std::nullopt;
    }
    return options;
}

int LabellerCli::run()
{
    QString error;
    const auto options = parse(error);
    if (!options) {
        fail(QStringLiteral("labeller-cli: %1 (see --help)").arg(error));
        return Usage;
    }
    m_options = *options;
    if (m_options.command == u"help") {
        print(stdout, help());
        return Done;
    }
    if (m_options.command == u"version") {
        const QString file = m_options.settings.isEmpty()
            ? settings::SettingsLocation(QCoreApplication::applicationDirPath(),
                                         QStringLiteral("labeller-tester.ini"))
                  .path()
            : m_options.settings;
        print(stdout,
              QStringLiteral("labeller-cli %1\nsettings: %2")
                  .arg(QStringLiteral(LABELLER_VERSION), file));
        return Done;
    }
    // Nobody reads the log without --log: a download goes faster without it.
    m_session->setLogging(!m_options.log.isEmpty());
    if (!m_options.log.isEmpty()) {
        QString error;
        if (!m_session->recorder()->start(m_options.log, &error)) {
            fail(QStringLiteral("labeller-cli: cannot write the log %1: %2")
                     .arg(m_options.log, error));
            return Usage;
        }
    }

    if (m_options.json) {
        connect(m_session, &PrinterSession::messageSent, this,
                [this](PrinterSession::Sent, const QByteArray &bytes, qint64 atNs,
                       const MessageLedger::Message &message) {
                    reportTraffic(">", bytes, atNs, sentMeaning(bytes, message));
                });
        connect(
            m_session, &PrinterSession::bytesReceived, this,
            [this](const QByteArray &bytes, qint64 atNs, const MessageLedger::Arrival &arrival) {
                QString what = printer::statusText(quint8(bytes.front()));
                if (arrival.answered.isEmpty())
                    what += QStringLiteral(" (unrequested)");
                reportTraffic("<", bytes, atNs, what);
            });
    }
    connect(m_session, &PrinterSession::portLost, this, [this](const QString &device) {
        fail(QStringLiteral("labeller-cli: %1 is no longer there").arg(device));
    });
    connect(m_session, &PrinterSession::errorOccurred, this,
            [this](const QString &text) { fail(QStringLiteral("labeller-cli: ") + text); });

    const QString &command = m_options.command;
    if (command == u"check")
        return commandCheck();

    // The port: a COM number through the settings file, or a device path.
    TApdComPort *port = m_session->port();
    port->setPortLookup(settings::portMap(m_options.settings));
    QString portText = m_options.port;
    if (portText.isEmpty()) {
        const int index = settings::Setup::read(IniFile(m_options.settings)).port;
        portText = QStringLiteral("COM%1").arg(index >= 0 && index < settings::kComPorts ? index + 1
                                                                                         : 1);
    }
    static const QRegularExpression kComNumber(QStringLiteral("^COM([1-8]):?$"),
                                               QRegularExpression::CaseInsensitiveOption);
    const auto match = kComNumber.match(portText);
    m_options.port = portText;
    if (!match.hasMatch()) {
        port->setPortPrompt([portText] { return std::optional(portText); });
        m_options.port = QString(); // the prompt answers with the device
    } else {
        m_options.port = match.captured(1);
    }

    if (command == u"status")
        return commandStatus();
    if (command == u"watch")
        return commandWatch();
    if (command == u"print")
        return commandPrint();
    if (command == u"speed")
        return commandSpeed();
    if (command == u"skip")
        return commandSkip();
    return commandSend();
}

void LabellerCli::openPort()
{
    m_session->open(m_options.port.toInt(), m_options.baud);
    const QString device = m_session->port()->device();
    if (!m_options.quiet)
        fail(QStringLiteral("labeller-cli: %1 at %2 baud").arg(device).arg(m_options.baud));
    event("connected",
          {{QStringLiteral("device"), device}, {QStringLiteral("baud"), m_options.baud}});
}

std::optional<int> LabellerCli::openAndAsk(bool needAnswer)
{
    try {
        openPort();
        const std::optional<quint8> status = askStatus();
        if (const auto broken = waitBroken())
            return broken;
        if (!status && needAnswer)
            return failWith(NoAnswer, QStringLiteral("Printer offline: nothing sent"));
    } catch (const SerialError &error) {
        return failWith(PortFailed, QString::fromUtf8(error.what()));
    }
    return std::nullopt;
}

// Bytes that came before the request answer older messages, or nothing: never this one.
std::optional<quint8> LabellerCli::askStatus()
{
    MessageLedger &ledger = m_session->ledger();
    const MessageLedger::Message request = m_session->requestStatus();
    const auto settled = [&] {
        ledger.owed(PrinterSession::nowNs()); // what is past its time is unanswered
        const auto now = ledger.find(request.id);
        // Decoded too, so that the session's status is this answer's.
        return (!now || now->fate != MessageLedger::Fate::Owed)
            && m_session->port()->inBuffUsed() == 0;
    };
    waitFor(settled, until(request.owedUntilNs.value_or(0)));
    ledger.owed(PrinterSession::nowNs());
    const auto answered = ledger.find(request.id);
    const std::optional<quint8> status = answered && answered->fate == MessageLedger::Fate::Answered
        ? std::optional(answered->answer)
        : std::nullopt;
    // Not when the wait was broken off: then nobody knows what the printer would have said.
    if (m_session->isOpen() && !m_interrupt->hasArrived())
        event("status",
              status ? QJsonObject{{QStringLiteral("status"), *status},
                                   {QStringLiteral("text"), printer::statusText(*status)}}
                     : QJsonObject{{QStringLiteral("status"), QJsonValue()},
                                   {QStringLiteral("text"), QStringLiteral("Printer offline")}});
    return status;
}

void LabellerCli::awaitNothingOwed()
{
    MessageLedger &ledger = m_session->ledger();
    const MessageLedger::Owed owed = ledger.owed(PrinterSession::nowNs());
    if (!owed.any || !owed.untilNs)
        return;
    waitFor([&] { return !ledger.owed(PrinterSession::nowNs()).any; }, until(*owed.untilNs));
}

std::optional<int> LabellerCli::waitBroken()
{
    if (!m_session->isOpen())
        return PortFailed; // said when it was lost
    if (m_interrupt->hasArrived())
        return finish(Interrupted);
    return std::nullopt;
}

bool LabellerCli::waitFor(const std::function<bool()> &done,
                          std::optional<std::chrono::milliseconds> timeout)
{
    EventWait wait;
    wait.wakeOn(m_session, &PrinterSession::statusChanged);
    wait.wakeOn(m_session, &PrinterSession::messageSent);
    wait.wakeOn(m_session, &PrinterSession::bytesReceived);
    wait.wakeOn(m_session, &PrinterSession::portLost);
    wait.wakeOn(m_interrupt, &TerminationSignals::arrived);
    m_wait = &wait;
    const auto result = wait.until(
        [&] { return done() || m_interrupt->hasArrived() || !m_session->isOpen() || m_withdrawn; },
        timeout);
    m_wait = nullptr;
    return result == EventWait::Result::Done && done();
}

int LabellerCli::confirm(const QString &what)
{
    try {
        awaitNothingOwed();
        if (const auto broken = waitBroken())
            return *broken;
        const std::optional<quint8> status = askStatus();
        if (const auto broken = waitBroken())
            return *broken;
        if (!status)
            return failWith(NoAnswer,
                            QStringLiteral("%1, but the printer did not answer the status request "
                                           "after it")
                                .arg(what));
        say(QStringLiteral("%1; the printer says %2").arg(what, printer::statusText(*status)));
    } catch (const SerialError &error) {
        return failWith(PortFailed, QString::fromUtf8(error.what()));
    }
    return finish(Done);
}

int LabellerCli::finish(int code)
{
    if (m_session->isOpen()) {
        m_session->port()->drain(2000);
        m_session->close();
    }
    event("end", {{QStringLiteral("exit"), code}});
    return code;
}

int LabellerCli::failWith(int code, const QString &line)
{
    fail(QStringLiteral("labeller-cli: ") + line);
    return finish(code);
}

int LabellerCli::commandStatus()
{
    try {
        openPort();
        const std::optional<quint8> status = askStatus();
        if (const auto broken = waitBroken())
            return *broken;
        if (!status)
            return failWith(NoAnswer, QStringLiteral("Printer offline"));
        say(printer::statusText(*status));
        if (!m_options.expect.isEmpty() && !expectedStatus(m_options.expect)->contains(*status))
            return failWith(Mismatch,
                            QStringLiteral("expected %1, the printer says %2")
                                .arg(m_options.expect, printer::statusText(*status)));
    } catch (const SerialError &error) {
        return failWith(PortFailed, QString::fromUtf8(error.what()));
    }
    return finish(Done);
}

int LabellerCli::commandWatch()
{
    QString last;
    connect(m_session, &PrinterSession::statusChanged, this, [&](int status, const QString &text) {
        if (text == last)
            return;
        last = text;
        const QDateTime now = QDateTime::currentDateTime();
        say(now.toString(QStringLiteral("HH:mm:ss.zzz")) + u' ' + text);
        event("status", {{QStringLiteral("status"), status}, {QStringLiteral("text"), text}});
    });
    ReconnectWatch *watch = m_options.reconnect ? new ReconnectWatch(m_session, this) : nullptr;
    if (watch) {
        connect(watch, &ReconnectWatch::started, this, [this](const QString &device) {
            say(QStringLiteral("waiting for %1 to come back").arg(device));
            event("lost", {{QStringLiteral("device"), device}});
        });
        connect(watch, &ReconnectWatch::reconnected, this, [this](const QString &device) {
            say(QStringLiteral("connected again to %1").arg(device));
            event("reconnected", {{QStringLiteral("device"), device}});
        });
        connect(watch, &ReconnectWatch::ended, this, [this](const QString &reason) {
            if (!reason.isEmpty())
                fail(QStringLiteral("labeller-cli: ") + reason);
        });
    }
    if (const auto code = openAndAsk())
        return *code;
    const qint64 endNs = m_options.seconds > 0
        ? PrinterSession::nowNs() + qint64(m_options.seconds) * 1'000'000'000
        : std::numeric_limits<qint64>::max();
    const auto left = [endNs]() -> std::optional<std::chrono::milliseconds> {
        if (endNs == std::numeric_limits<qint64>::max())
            return std::nullopt;
        return until(endNs);
    };
    for (;;) {
        waitFor([] { return false; }, left());
        const bool lost = !m_session->isOpen();
        if (!lost || !watch || !watch->isWatching() || m_interrupt->hasArrived())
            break;
        // Lost, and watched for: until it is back, the watch gives up, Ctrl+C or the end.
        EventWait back;
        back.wakeOn(m_session, &PrinterSession::opened);
        back.wakeOn(watch, &ReconnectWatch::ended);
        back.wakeOn(m_interrupt, &TerminationSignals::arrived);
        back.until(
            [&] {
                return m_session->isOpen() || !watch->isWatching() || m_interrupt->hasArrived();
            },
            left());
        if (!m_session->isOpen() || PrinterSession::nowNs() >= endNs)
            break;
    }
    if (const auto broken = waitBroken())
        return *broken;
    return finish(Done);
}

int LabellerCli::commandPrint()
{
    if (const auto code = openAndAsk(true))
        return *code;
    int printed = 0;
    QElapsedTimer sinceLabel;
    sinceLabel.start();
    connect(m_session, &PrinterSession::messageSent, this, [&](PrinterSession::Sent kind) {
        if (kind != PrinterSession::Sent::AutoPrint)
            return;
        ++printed;
        sinceLabel.restart();
        say(QStringLiteral("label %1 of %2").arg(printed).arg(m_options.count));
        event("label",
              {{QStringLiteral("label"), printed}, {QStringLiteral("of"), m_options.count}});
        if (printed == m_options.count)
            m_session->setAutoPrint(false);
    });
    m_session->setAutoPrint(true);
    const auto timeout = std::chrono::milliseconds(m_options.timeoutSeconds * 1000);
    // Each label resets the clock: a long batch is fine as long as the printer keeps saying Ok.
    while (printed < m_options.count && sinceLabel.elapsed() < timeout.count()) {
        waitFor([&] { return printed >= m_options.count; },
                std::chrono::milliseconds(qMax<qint64>(1, timeout.count() - sinceLabel.elapsed())));
        if (const auto broken = waitBroken())
            return *broken;
    }
    m_session->setAutoPrint(false);
    if (printed < m_options.count)
        return failWith(NoAnswer,
                        QStringLiteral("no \"Ok\" for %1 s after %2 of %3 labels (the printer says "
                                       "%4)")
                            .arg(m_options.timeoutSeconds)
                            .arg(printed)
                            .arg(m_options.count)
                            .arg(m_session->status() == printer::kNoReply
                                     ? QStringLiteral("nothing")
                                     : printer::statusText(quint8(m_session->status()))));
    return confirm(QStringLiteral("%1 labels sent").arg(printed));
}

int LabellerCli::commandSpeed()
{
    static const QStringList kSpeeds{QStringLiteral("40"), QStringLiteral("50"),
                                     QStringLiteral("60"), QStringLiteral("70"),
                                     QStringLiteral("80")};
    const qsizetype index = kSpeeds.indexOf(m_options.arguments.front());
    if (index < 0) {
        fail(QStringLiteral("labeller-cli: the speed is one of 40, 50, 60, 70, 80, not \"%1\"")
                 .arg(m_options.arguments.front()));
        return Usage;
    }
    if (const auto code = openAndAsk(true))
        return *code;
    try {
        m_session->setSpeed(int(index));
    } catch (const SerialError &error) {
        return failWith(PortFailed, QString::fromUtf8(error.what()));
    }
    return confirm(QStringLiteral("speed %1 sent").arg(m_options.arguments.front()));
}

int LabellerCli::commandSkip()
{
    const auto wire = printer::toWireText(m_options.arguments.front());
    if (!wire) {
        fail(QStringLiteral("labeller-cli: the skip distance holds characters that are no "
                            "byte of the printer's (only Latin-1 fits)"));
        return Usage;
    }
    if (const auto code = openAndAsk(true))
        return *code;
    try {
        m_session->setSkipDistance(m_options.arguments.front());
    } catch (const SerialError &error) {
        return failWith(PortFailed, QString::fromUtf8(error.what()));
    }
    return confirm(QStringLiteral("skip distance %1 sent")
                       .arg(QString::fromLatin1(printer::skipDistance(*wire))));
}

int LabellerCli::commandSend()
{
    if (const auto code = openAndAsk())
        return *code;
    const QString path = m_options.arguments.front();
    m_retriesLeft = m_options.retries;
    m_progressOnTerminal = !m_options.quiet && !m_options.json && isTerminal(stderr);
    connect(m_session, &PrinterSession::downloadStarted, this, [this] {
        m_downloadClock.start();
        m_lastTenth = -1;
    });
    connect(m_session, &PrinterSession::downloadProgress, this, &LabellerCli::showProgress);
    connect(m_session, &PrinterSession::frameTimedOut, this, [this](int frame) {
        fail(QStringLiteral("labeller-cli: no answer to frame %1").arg(frame));
    });
    const auto cancel = connect(m_interrupt, &TerminationSignals::arrived, m_session,
                                &PrinterSession::cancelDownload);
    PrinterSession::DownloadReport report;
    try {
        report = m_session->download(path, *this);
    } catch (const printer::FormatFileError &error) {
        return failWith(BadFile, QString::fromUtf8(error.what()));
    } catch (const SerialError &error) {
        return failWith(PortFailed, QString::fromUtf8(error.what()));
    }
    disconnect(cancel);
    if (m_progressOnTerminal)
        std::fputs("\n", stderr);
    // Bytes after the last frame (a line break) are never sent, so the count of bytes can stop
    // short of the file's size: a finished download is all of it.
    else if (!m_options.quiet && !m_options.json
             && report.end == PrinterSession::DownloadEnd::Finished && m_lastTenth < 10)
        say(progressLine(100, report.framesAnswered));
    QString summary = QStringLiteral("%1 of %2 frames answered in %3 s")
                          .arg(report.framesAnswered)
                          .arg(report.framesSent)
                          .arg(double(report.elapsedMs) / 1000, 0, 'f', 3);
    if (report.unrequested > 0)
        summary += QStringLiteral(", %1 unrequested bytes").arg(report.unrequested);
    event("finished",
          {{QStringLiteral("end"),
            QString::fromLatin1(
                QMetaEnum::fromType<PrinterSession::DownloadEnd>().valueToKey(int(report.end)))},
           {QStringLiteral("framesSent"), report.framesSent},
           {QStringLiteral("framesAnswered"), report.framesAnswered},
           {QStringLiteral("unrequested"), report.unrequested},
           {QStringLiteral("elapsedMs"), report.elapsedMs}});
    using End = PrinterSession::DownloadEnd;
    switch (report.end) {
    case End::Finished:
        say(summary);
        return finish(Done);
    case End::NoFrame:
        return failWith(BadFile,
                        QStringLiteral("no frame (no STX) in %1: nothing was sent").arg(path));
    case End::Cancelled:
        return failWith(Interrupted, QStringLiteral("interrupted; ") + summary);
    case End::Unanswered:
        return failWith(NoAnswer, QStringLiteral("the printer did not answer; ") + summary);
    case End::PortLost:
        fail(QStringLiteral("labeller-cli: the port was lost; ") + summary);
        return finish(PortFailed);
    case End::Declined:
        return finish(NoAnswer); // said by the question
    case End::FileProblem:
        return finish(BadFile); // said by the question
    case End::EmptyWaitAbandoned:
        return finish(m_interrupt->hasArrived() ? Interrupted : NoAnswer);
    case End::Refused:
    case End::Failed:
        break;
    }
    return finish(PortFailed);
}

bool LabellerCli::ignoreDownloadWhileOffline()
{
    if (m_options.ignoreOffline)
        return false;
    fail(QStringLiteral("labeller-cli: Printer offline (--ignore-offline sends all the same)"));
    return true;
}

void LabellerCli::cannotSendFile(FileProblem problem, const QString &path)
{
    fail(problem == FileProblem::Missing
             ? QStringLiteral("labeller-cli: Format File: %1 does NOT exist").arg(path)
             : QStringLiteral("labeller-cli: Format File: %1 is not a regular file").arg(path));
}

bool LabellerCli::waitForEmptyPrinter()
{
    say(QStringLiteral("Empty Labeller Please..."));
    if (waitFor([this] { return m_session->printerIsEmpty(); },
                std::chrono::milliseconds(m_options.emptyWaitSeconds * 1000)))
        return true;
    if (!m_interrupt->hasArrived() && m_session->isOpen() && !m_withdrawn)
        fail(QStringLiteral("labeller-cli: the printer did not report itself empty within %1 s")
                 .arg(m_options.emptyWaitSeconds));
    return false;
}

void LabellerCli::withdrawQuestion()
{
    m_withdrawn = true;
    if (m_wait)
        m_wait->wake();
}

bool LabellerCli::retryUnansweredFrame()
{
    if (m_retriesLeft == 0)
        return false;
    --m_retriesLeft;
    return true;
}

int LabellerCli::commandCheck()
{
    const QString path = m_options.arguments.front();
    try {
        const std::unique_ptr<QFile> file = printer::openFormatFile(path);
        printer::FormatFrameReader reader(*file, kMaxFrame);
        qint64 frames = 0;
        qint64 bytes = 0;
        qsizetype longest = 0;
        bool lastOpen = false;
        while (const auto frame = reader.next()) {
            ++frames;
            bytes += frame->size();
            longest = qMax(longest, frame->size());
            lastOpen = !frame->endsWith(printer::kEtx);
        }
        say(QStringLiteral("%1: %2 frames, %3 bytes to send, the longest %4 bytes")
                .arg(path)
                .arg(frames)
                .arg(bytes)
                .arg(longest));
        if (lastOpen)
            say(QStringLiteral("warning: the file ends inside frame %1, which goes without ETX")
                    .arg(frames));
        event("check",
              {{QStringLiteral("frames"), frames},
               {QStringLiteral("bytes"), bytes},
               {QStringLiteral("longest"), longest},
               {QStringLiteral("endsInsideFrame"), lastOpen}});
        if (frames == 0) {
            fail(QStringLiteral("labeller-cli: no frame (no STX) in %1; nothing would be sent")
                     .arg(path));
            return BadFile;
        }
        if (lastOpen && m_options.strict) {
            fail(QStringLiteral("labeller-cli: the last frame has no end (--strict)"));
            return BadFile;
        }
        return Done;
    } catch (const printer::FormatFileError &error) {
        fail(QStringLiteral("labeller-cli: ") + QString::fromUtf8(error.what()));
        return BadFile;
    }
}

void LabellerCli::say(const QString &line) const
{
    if (!m_options.quiet && !m_options.json)
        print(stdout, line);
}

void LabellerCli::fail(const QString &line) const
{
    print(stderr, line);
}

void LabellerCli::event(const char *name, QJsonObject fields) const
{
    if (!m_options.json)
        return;
    fields.insert(QStringLiteral("event"), QString::fromLatin1(name));
    fields.insert(QStringLiteral("time"), stamp(QDateTime::currentDateTime()));
    print(stdout, QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact)));
}

void LabellerCli::reportTraffic(const char *direction, const QByteArray &bytes, qint64 atNs,
                                const QString &what)
{
    const QDateTime at = PrinterSession::wallTime(atNs);
    event(*direction == '>' ? "sent" : "received",
          {{QStringLiteral("at"), stamp(at)},
           {QStringLiteral("bytes"), printer::hexBytes(bytes)},
           {QStringLiteral("meaning"), what}});
}

// On a terminal a bar redrawn in place on standard error; elsewhere one line per tenth of the
// file on standard output.
void LabellerCli::showProgress(qint64 bytesRead, qint64 fileSize, int framesAnswered)
{
    const double share = fileSize > 0 ? double(bytesRead) / double(fileSize) : 1.0;
    const double seconds = double(m_downloadClock.elapsed()) / 1000;
    event("progress",
          {{QStringLiteral("bytesRead"), bytesRead},
           {QStringLiteral("fileSize"), fileSize},
           {QStringLiteral("framesAnswered"), framesAnswered}});
    if (m_options.quiet || m_options.json)
        return;
    if (m_progressOnTerminal) {
        constexpr int kWidth = 30;
        const int filled = int(share * kWidth);
        const double rate = seconds > 0 ? framesAnswered / seconds : 0;
        const double left = share > 0 ? seconds * (1 - share) / share : 0;
        const QString bar = QString(filled, u'#') + QString(kWidth - filled, u'.');
        std::fprintf(stderr, "\r[%s] %d frames  %lld/%lld bytes  %.0f frames/s  %.0f s left   ",
                     qPrintable(bar), framesAnswered, static_cast<long long>(bytesRead),
                     static_cast<long long>(fileSize), rate, left);
        std::fflush(stderr);
        return;
    }
    const int tenth = int(share * 10);
    if (tenth > m_lastTenth) {
        m_lastTenth = tenth;
        say(progressLine(tenth * 10, framesAnswered));
    }
}
