#include "cli/LabellerCli.h"

#include "cli/CliPlatform.h"
#include "printer/Commands.h"
#include "printer/FormatFile.h"
#include "printer/Protocol.h"
#include "serial/SerialError.h"
#include "serial/TApdComPort.h"
#include "session/EventWait.h"
#include "session/TerminationSignals.h"
#include "settings/IniFile.h"
#include "settings/PortMap.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QRegularExpression>

#include <cstdio>

namespace {

constexpr int kMaxFrame = TApdComPort::kOutputQueueSize;

QString stamp(const QDateTime &at)
{
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString sentName(PrinterSession::Sent kind)
{
    return QString::fromLatin1(QMetaEnum::fromType<PrinterSession::Sent>().valueToKey(int(kind)));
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
        "  status                  one status request; prints the reply's text\n"
        "  watch [--seconds N]     prints each change of status, until N seconds or Ctrl+C\n"
        "  print [--count N]       N print-label messages, one per \"Ok\" answer\n"
        "  speed 40|50|60|70|80    the speed frame\n"
        "  skip TEXT               the skip-distance frame\n"
        "  send FILE.dwn [--retries N] [--empty-wait SECONDS] [--ignore-offline]\n"
        "                          the format download, frame by frame\n"
        "  check FILE.dwn          reads the file as the download would; sends nothing\n"
        "\n"
        "Options:\n"
        "  --port COMn|DEVICE      COMn through [Ports] of the settings file, or a device path;\n"
        "                          default: the port last chosen in the tester, else COM1\n"
        "  --baud 9600|19200       default 19200\n"
        "  --settings FILE         default: labeller-tester.ini beside this program\n"
        "  --quiet                 nothing but errors\n"
        "  --json                  one JSON object per event on standard output\n"
        "  --log FILE              appends every message and reply, timestamped, in hex\n"
        "\n"
        "Exit codes:\n"
        "  0    done\n"
        "  2    usage: unknown command or option, bad or missing argument\n"
        "  3    the port could not be opened, or was lost\n"
        "  4    the printer did not answer (status, or a frame after its retries), or did\n"
        "       not report itself empty in time\n"
        "  5    the format file is missing, unreadable, or has a frame too long\n"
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
    const QCommandLineOption retries(QStringLiteral("retries"), {}, QStringLiteral("n"));
    const QCommandLineOption emptyWait(QStringLiteral("empty-wait"), {}, QStringLiteral("s"));
    const QCommandLineOption ignoreOffline(QStringLiteral("ignore-offline"));
    const QCommandLineOption quiet(QStringLiteral("quiet"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption log(QStringLiteral("log"), {}, QStringLiteral("file"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parser.addOptions({port, baud, settings, seconds, count, retries, emptyWait, ignoreOffline,
                       quiet, json, log, help});
    if (!parser.parse(m_arguments)) {
        error = parser.errorText();
        return std::nullopt;
    }
    Options options;
    if (parser.isSet(help)) {
        options.command = QStringLiteral("help");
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
    const auto retriesValue = number(retries, 0, 0);
    const auto emptyWaitValue = number(emptyWait, 60, 0);
    if (!baudValue || !secondsValue || !countValue || !retriesValue || !emptyWaitValue)
        return std::nullopt;
    if (*baudValue != 9600 && *baudValue != 19200) {
        error = QStringLiteral("--baud is 9600 or 19200, not %1").arg(*baudValue);
        return std::nullopt;
    }
    options.port = parser.value(port);
    options.baud = *baudValue;
    options.settings = parser.isSet(settings)
        ? parser.value(settings)
        : QCoreApplication::applicationDirPath() + QStringLiteral("/labeller-tester.ini");
    options.seconds = *secondsValue;
    options.count = *countValue;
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
    if (!m_options.log.isEmpty()) {
        m_log.setFileName(m_options.log);
        if (!m_log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            fail(QStringLiteral("labeller-cli: cannot write the log %1: %2")
                     .arg(m_options.log, m_log.errorString()));
            return Usage;
        }
    }

    // Only when asked for: recording every message costs a download its speed.
    if (m_log.isOpen() || m_options.json) {
        connect(m_session, &PrinterSession::messageSent, this,
                [this](PrinterSession::Sent kind, const QByteArray &bytes, qint64 atNs) {
                    logTraffic(">", bytes, atNs, sentName(kind));
                });
        connect(m_session, &PrinterSession::bytesReceived, this,
                [this](const QByteArray &bytes, qint64 atNs) {
                    logTraffic("<", bytes, atNs, printer::statusText(quint8(bytes.front())));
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
        const int index = IniFile(m_options.settings).readInteger(u"Setup", u"Port", 0);
        portText = QStringLiteral("COM%1").arg(index >= 0 && index < 8 ? index + 1 : 1);
    }
    static const QRegularExpression kComNumber(QStringLiteral("^COM([1-9][0-9]*):?$"),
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
    event("connected",
          {{QStringLiteral("device"), m_session->port()->device()},
           {QStringLiteral("baud"), m_options.baud}});
}

std::optional<int> LabellerCli::openAndListen()
{
    try {
        openPort();
        bool heard = false;
        const auto connection
            = connect(m_session, &PrinterSession::statusChanged, this, [&] { heard = true; });
        m_session->requestStatus();
        // The first poll tick comes one interval after opening and says "offline" when
        // nothing came.
        waitFor([&] { return heard; });
        disconnect(connection);
    } catch (const SerialError &error) {
        fail(QStringLiteral("labeller-cli: ") + QString::fromUtf8(error.what()));
        return PortFailed;
    }
    if (m_interrupt->hasArrived())
        return finish(Interrupted);
    if (!m_session->isOpen())
        return PortFailed;
    return std::nullopt;
}

bool LabellerCli::waitFor(const std::function<bool()> &done,
                          std::optional<std::chrono::milliseconds> timeout)
{
    EventWait wait;
    wait.wakeOn(m_session, &PrinterSession::statusChanged);
    wait.wakeOn(m_session, &PrinterSession::messageSent);
    wait.wakeOn(m_session, &PrinterSession::portLost);
    wait.wakeOn(m_interrupt, &TerminationSignals::arrived);
    return wait.until([&] { return done() || m_interrupt->hasArrived() || !m_session->isOpen(); },
                      timeout)
        == EventWait::Result::Done
        && done();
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

int LabellerCli::commandStatus()
{
    if (const auto code = openAndListen())
        return *code;
    const int status = m_session->status();
    if (status == printer::kNoReply) {
        fail(QStringLiteral("labeller-cli: Printer offline"));
        return finish(NoAnswer);
    }
    say(printer::statusText(quint8(status)));
    event("status",
          {{QStringLiteral("status"), status},
           {QStringLiteral("text"), printer::statusText(quint8(status))}});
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
    if (const auto code = openAndListen())
        return *code;
    const auto timeout = m_options.seconds > 0
        ? std::optional(std::chrono::milliseconds(m_options.seconds * 1000))
        : std::nullopt;
    waitFor([] { return false; }, timeout);
    if (!m_session->isOpen())
        return PortFailed;
    return finish(m_interrupt->hasArrived() ? Interrupted : Done);
}

int LabellerCli::commandPrint()
{
    if (const auto code = openAndListen())
        return *code;
    int printed = 0;
    connect(m_session, &PrinterSession::messageSent, this, [&](PrinterSession::Sent kind) {
        if (kind == PrinterSession::Sent::AutoPrint) {
            ++printed;
            say(QStringLiteral("label %1 of %2").arg(printed).arg(m_options.count));
            if (printed == m_options.count)
                m_session->setAutoPrint(false);
        }
    });
    m_session->setAutoPrint(true);
    waitFor([&] { return printed >= m_options.count || m_session->status() == printer::kNoReply; });
    if (!m_session->isOpen())
        return PortFailed;
    if (m_interrupt->hasArrived())
        return finish(Interrupted);
    if (printed < m_options.count) {
        fail(QStringLiteral("labeller-cli: Printer offline after %1 labels").arg(printed));
        return finish(NoAnswer);
    }
    return finish(Done);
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
    try {
        openPort();
        m_session->setSpeed(int(index));
    } catch (const SerialError &error) {
        fail(QStringLiteral("labeller-cli: ") + QString::fromUtf8(error.what()));
        return finish(PortFailed);
    }
    return finish(Done);
}

int LabellerCli::commandSkip()
{
    try {
        openPort();
        if (!m_session->setSkipDistance(m_options.arguments.front())) {
            fail(QStringLiteral("labeller-cli: the skip distance holds characters that are no "
                                "byte of the printer's (only Latin-1 fits)"));
            return finish(Usage);
        }
    } catch (const SerialError &error) {
        fail(QStringLiteral("labeller-cli: ") + QString::fromUtf8(error.what()));
        return finish(PortFailed);
    }
    return finish(Done);
}

int LabellerCli::commandSend()
{
    if (const auto code = openAndListen())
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
        fail(QStringLiteral("labeller-cli: ") + QString::fromUtf8(error.what()));
        return finish(BadFile);
    } catch (const SerialError &error) {
        fail(QStringLiteral("labeller-cli: ") + QString::fromUtf8(error.what()));
        return finish(PortFailed);
    }
    disconnect(cancel);
    if (m_progressOnTerminal)
        std::fputs("\n", stderr);
    const QString summary = QStringLiteral("%1 of %2 frames answered in %3 s")
                                .arg(report.framesAnswered)
                                .arg(report.framesSent)
                                .arg(double(report.elapsedMs) / 1000, 0, 'f', 3);
    event("finished",
          {{QStringLiteral("end"),
            QString::fromLatin1(
                QMetaEnum::fromType<PrinterSession::DownloadEnd>().valueToKey(int(report.end)))},
           {QStringLiteral("framesSent"), report.framesSent},
           {QStringLiteral("framesAnswered"), report.framesAnswered},
           {QStringLiteral("elapsedMs"), report.elapsedMs}});
    switch (report.end) {
    case PrinterSession::DownloadEnd::Finished:
        say(summary);
        return finish(Done);
    case PrinterSession::DownloadEnd::Cancelled:
        fail(QStringLiteral("labeller-cli: interrupted; ") + summary);
        return finish(Interrupted);
    case PrinterSession::DownloadEnd::Unanswered:
        fail(QStringLiteral("labeller-cli: the printer did not answer; ") + summary);
        return finish(NoAnswer);
    case PrinterSession::DownloadEnd::PortLost:
        return finish(PortFailed);
    case PrinterSession::DownloadEnd::NotStarted:
    case PrinterSession::DownloadEnd::Failed:
        break;
    }
    if (m_interrupt->hasArrived())
        return finish(Interrupted);
    return finish(m_exitOverride.value_or(PortFailed));
}

bool LabellerCli::ignoreDownloadWhileOffline()
{
    if (m_options.ignoreOffline)
        return false;
    fail(QStringLiteral("labeller-cli: Printer offline (--ignore-offline sends all the same)"));
    m_exitOverride = NoAnswer;
    return true;
}

void LabellerCli::cannotSendFile(FileProblem problem, const QString &path)
{
    fail(problem == FileProblem::Missing
             ? QStringLiteral("labeller-cli: Format File: %1 does NOT exist").arg(path)
             : QStringLiteral("labeller-cli: Format File: %1 is not a regular file").arg(path));
    m_exitOverride = BadFile;
}

bool LabellerCli::waitForEmptyPrinter()
{
    say(QStringLiteral("Empty Labeller Please..."));
    if (waitFor([this] { return m_session->printerIsEmpty(); },
                std::chrono::milliseconds(m_options.emptyWaitSeconds * 1000)))
        return true;
    if (!m_interrupt->hasArrived()) {
        fail(QStringLiteral("labeller-cli: the printer did not report itself empty within %1 s")
                 .arg(m_options.emptyWaitSeconds));
        m_exitOverride = NoAnswer;
    }
    return false;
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
        if (frames == 0)
            say(QStringLiteral("problem: no frame (no STX) in the file; nothing would be sent"));
        if (lastOpen)
            say(QStringLiteral("problem: the file ends inside frame %1, which goes without ETX")
                    .arg(frames));
        event("check",
              {{QStringLiteral("frames"), frames},
               {QStringLiteral("bytes"), bytes},
               {QStringLiteral("longest"), longest},
               {QStringLiteral("endsInsideFrame"), lastOpen}});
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

void LabellerCli::logTraffic(const char *direction, const QByteArray &bytes, qint64 atNs,
                             const QString &what)
{
    const QDateTime at = PrinterSession::wallTime(atNs);
    if (m_log.isOpen()) {
        m_log.write((stamp(at) + u'\t' + QLatin1String(direction) + u'\t' + printer::hexBytes(bytes)
                     + u'\t' + what + u'\n')
                        .toUtf8());
        m_log.flush();
    }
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
        say(QStringLiteral("%1 %  %2 frames answered").arg(tenth * 10).arg(framesAnswered));
    }
}
