#include "cli/PortRun.h"

#include "cli/Commands.h"

#include "cli/Output.h"
#include "printer/Commands.h"
#include "printer/FormatFile.h"
#include "printer/Protocol.h"
#include "serial/SerialError.h"
#include "serial/TApdComPort.h"
#include "session/EventWait.h"
#include "session/LineLog.h"
#include "session/LogFile.h"
#include "session/ReconnectWatch.h"
#include "settings/IniFile.h"
#include "settings/PortMap.h"
#include "settings/Setup.h"

#include <QFileInfo>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QScopeGuard>

#include <limits>

namespace {

constexpr int kMaxFrame = TApdComPort::kOutputQueueSize;

// What a message says, as the line monitor says it: "status request", "set speed 60",
// "frame 3".
QString sentMeaning(const QByteArray &bytes, const MessageLedger::Message &message)
{
    if (message.kind == PrinterSession::Sent::FormatFrame)
        return QStringLiteral("frame %1").arg(message.frame);
    return printer::describeMessage(bytes);
}

// A wait that lasts until a moment of the session's clock, a little past it rather than short.
std::chrono::milliseconds until(qint64 atNs)
{
    return std::chrono::milliseconds(qMax<qint64>(0, (atNs - PrinterSession::nowNs()) / 1'000'000)
                                     + 1);
}

// Told against the frames of the file where they are known, as the window tells it.
QString downloadSummary(const PrinterSession::DownloadReport &report)
{
    const QString seconds = QString::number(double(report.elapsedMs) / 1000, 'f', 3);
    QString summary = report.framesInFile >= report.framesSent
        ? QStringLiteral("%1 of %2 frames answered in %3 s")
              .arg(report.framesAnswered)
              .arg(report.framesInFile)
              .arg(seconds)
        : QStringLiteral("%1 frames answered, %2 sent, in %3 s")
              .arg(report.framesAnswered)
              .arg(report.framesSent)
              .arg(seconds);
    if (report.unrequested > 0)
        summary += QStringLiteral(", %1 unrequested bytes").arg(report.unrequested);
    return summary;
}

// Connections that last as long as one step.
class StepConnections
{
public:
    StepConnections() = default;
    StepConnections(const StepConnections &) = delete;
    StepConnections &operator=(const StepConnections &) = delete;
    ~StepConnections()
    {
        for (const QMetaObject::Connection &connection : m_connections)
            QObject::disconnect(connection);
    }
    void operator<<(const QMetaObject::Connection &connection) { m_connections << connection; }

private:
    QList<QMetaObject::Connection> m_connections;
};

} // namespace

std::optional<int> comNumberIn(const QString &port)
{
    static const QRegularExpression kComName(QStringLiteral("^COM([0-9]+):?$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const auto match = kComName.match(port);
    return match.hasMatch() ? std::optional(match.captured(1).toInt()) : std::nullopt;
}

PortResult::Tally PortResult::tally() const
{
    Tally tally;
    for (const Repetition &repetition : repetitions)
        for (const StepResult &step : repetition.steps) {
            tally.passed += step.state == StepResult::State::Passed;
            tally.failed += step.state == StepResult::State::Failed;
            tally.errors += step.state == StepResult::State::Error;
            tally.skipped += step.state == StepResult::State::Skipped;
        }
    return tally;
}

PortRun::PortRun(RunOptions options, Output &output, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_output(output)
    , m_slot(output.addSlot())
{
    m_result.port = m_options.port;
    m_result.unit = m_options.unit;
}

PortRun::~PortRun() = default;

void PortRun::interrupt()
{
    m_interrupted = true;
    Q_EMIT interrupted(); // queued to the waits on the run's own thread
}

bool PortRun::prepare()
{
    m_session = new PrinterSession(&QDateTime::currentDateTime, this);
    // Nobody reads the log without a file or a report: a download goes faster without it.
    m_session->setLogging(!m_options.log.isEmpty() || m_options.keepLog);
    m_session->lineLog()->setWriter(QStringLiteral("labeller-cli"));
    if (!m_options.unit.isEmpty())
        m_session->lineLog()->setUnit(m_options.unit);
    if (!m_options.log.isEmpty()) {
        QString error;
        if (!m_session->recorder()->start(m_options.log, &error)) {
            m_result.code = Exit::OutputFailed;
            m_result.reason
                = QStringLiteral("cannot write the log %1: %2").arg(m_options.log, error);
            note(m_result.reason);
            return false;
        }
        // A run whose log was cut short is no success, however the printer did.
        connect(m_session->recorder(), &LogRecorder::failed, this, [this](const QString &reason) {
            const QString line
                = QStringLiteral("cannot write the log %1: %2").arg(m_options.log, reason);
            note(line);
            m_logFailure = line;
            m_result.code = qMax(m_result.code, int(Exit::OutputFailed));
            if (m_result.reason.isEmpty())
                m_result.reason = line;
        });
    }
    // The traffic only for JSON: anyone listening to it has a download hand every frame over
    // to this thread, which costs the exchange its pace.
    if (m_output.mode().json) {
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
        note(QStringLiteral("%1 is no longer there").arg(device));
        event("lost", {{QStringLiteral("device"), device}});
    });
    connect(m_session, &PrinterSession::errorOccurred, this, &PortRun::note);
    connect(m_session, &PrinterSession::downloadFinished, this,
            [this](const PrinterSession::DownloadReport &report) {
                m_result.framesSent += report.framesSent;
                m_result.framesAnswered += report.framesAnswered;
            });

    // The port: a COM number through the settings file, or a device path.
    TApdComPort *port = m_session->port();
    port->setPortLookup(settings::portMap(m_options.settings));
    QString portText = m_options.port;
    if (portText.isEmpty()) {
        const int index = settings::Setup::read(IniFile(m_options.settings)).port;
        portText = QStringLiteral("COM%1").arg(index >= 0 && index < settings::kComPorts ? index + 1
                                                                                         : 1);
        m_result.port = portText;
    }
    // A COM number was checked on the command line; anything else is a device.
    m_comNumber = comNumberIn(portText).value_or(0);
    if (m_comNumber == 0)
        port->setPortPrompt([portText] { return std::optional(portText); });
    return true;
}

PortResult PortRun::execute(const QList<Step> &steps)
{
    QElapsedTimer clock;
    clock.start();
    const bool usesPort = std::any_of(steps.cbegin(), steps.cend(),
                                      [](const Step &s) { return s.command->usesPort; });
    if (prepare()) {
        for (int done = 0; m_options.repeat == 0 || done < m_options.repeat; ++done) {
            if (m_options.repeat != 1)
                say(QStringLiteral("pass %1").arg(done + 1));
            m_result.repetitions.append(pass(steps, usesPort));
            if (m_interrupted || (m_options.untilFail && m_result.code != Exit::Done))
                break;
        }
    }
    // The log's last line, flushed: a failure now fails the run too.
    m_session->recorder()->stop();
    if (m_interrupted)
        m_result.code = qMax(m_result.code, int(Exit::Interrupted));
    m_result.elapsedMs = clock.elapsed();
    m_result.answerTimes = m_session->ledger().answerTimes();
    // What is past its time now is unanswered too, counted with the rest.
    m_session->ledger().owed(PrinterSession::nowNs());
    m_result.unanswered = m_session->ledger().unansweredCount();
    m_result.unansweredByKind = m_session->ledger().unansweredByKind();
    if (m_options.labelled) {
        const PortResult::Tally tally = m_result.tally();
        m_output.show(m_slot,
                      QStringLiteral("%1%2 steps passed, %3 failed")
                          .arg(boardHead())
                          .arg(tally.passed)
                          .arg(tally.failed));
    }
    delete m_session;
    m_session = nullptr;
    return m_result;
}

Repetition PortRun::pass(const QList<Step> &steps, bool usesPort)
{
    Repetition repetition;
    repetition.started = QDateTime::currentDateTime();
    QElapsedTimer clock;
    clock.start();
    QString stopped; // why the steps left are not run
    bool openFailed = false;
    if (usesPort) {
        try {
            openPort();
        } catch (const SerialError &error) {
            stopped = QString::fromUtf8(error.what());
            openFailed = true;
            // The device it would have been: what the operator checks first.
            if (m_result.device.isEmpty())
                m_result.device
                    = m_comNumber > 0 ? m_session->port()->deviceFor(m_comNumber) : m_result.port;
            failWith(Exit::PortFailed, stopped);
            m_result.code = qMax(m_result.code, int(Exit::PortFailed));
            if (m_result.reason.isEmpty())
                m_result.reason = stopped;
        }
    }
    for (const Step &step : steps) {
        StepResult result;
        if (!stopped.isEmpty()) {
            // The open that failed is the first step's failure: a report shows it where it hurt.
            const bool failed = openFailed && repetition.steps.isEmpty();
            result.state = failed ? StepResult::State::Error : StepResult::State::Skipped;
            result.code = failed ? Exit::PortFailed : Exit::Done;
            result.reason = failed ? stopped : QStringLiteral("not run: ") + stopped;
            repetition.steps.append(result);
            continue;
        }
        if (m_options.labelled || steps.size() > 1)
            m_output.show(m_slot, QStringLiteral("%1%2").arg(boardHead(), step.text));
        const LineLog *log = m_session->lineLog();
        const qint64 logFrom = log->endSeq();
        m_reason.clear();
        QElapsedTimer stepClock;
        stepClock.start();
        Q_ASSERT(step.command->handler); // run PLAN is read into its steps, never run itself
        result.code = (this->*step.command->handler)(step);
        result.elapsedMs = stepClock.elapsed();
        result.state
            = result.code == Exit::Done ? StepResult::State::Passed : StepResult::State::Failed;
        result.reason = m_reason;
        // Whatever the printer did, a step whose traffic the log lost did not pass.
        if (!m_logFailure.isEmpty() && result.code == Exit::Done) {
            result.code = Exit::OutputFailed;
            result.state = StepResult::State::Error;
            result.reason = m_logFailure;
        }
        if (m_options.keepLog) {
            QList<qint64> seqs;
            for (qint64 seq = qMax(logFrom, log->firstSeq()); seq < log->endSeq(); ++seq)
                seqs.append(seq);
            result.log = QString::fromUtf8(logformat::lines(*log, seqs));
        }
        repetition.steps.append(result);
        if (result.code != Exit::Done) {
            m_result.code = qMax(m_result.code, result.code);
            if (m_result.reason.isEmpty())
                m_result.reason = result.reason;
        }
        if (m_interrupted)
            stopped = QStringLiteral("interrupted");
        else if (usesPort && !m_session->isOpen())
            stopped = QStringLiteral("the port was lost");
        else if (result.code != Exit::Done && !m_options.keepGoing)
            stopped = QStringLiteral("an earlier step failed");
    }
    if (m_session->isOpen())
        closePort();
    repetition.elapsedMs = clock.elapsed();
    return repetition;
}

void PortRun::openPort()
{
    m_session->open(m_comNumber, m_options.baud);
    const QString device = m_session->port()->device();
    m_result.device = device;
    if (!m_output.mode().quiet)
        note(QStringLiteral("%1 at %2 baud").arg(device).arg(m_options.baud));
    event("connected",
          {{QStringLiteral("device"), device}, {QStringLiteral("baud"), m_options.baud}});
}

void PortRun::closePort()
{
    m_session->port()->drain(2000);
    m_session->close();
}

std::optional<int> PortRun::askStatusFirst(bool needAnswer)
{
    try {
        const std::optional<quint8> status = askStatus();
        if (const auto broken = waitBroken())
            return broken;
        if (!status && needAnswer)
            return failWith(Exit::NoAnswer, QStringLiteral("Printer offline: nothing sent"));
    } catch (const SerialError &error) {
        return failWith(Exit::PortFailed, QString::fromUtf8(error.what()));
    }
    return std::nullopt;
}

// Bytes that came before the request answer older messages, or nothing: never this one. What is
// still owed (a frame's resend, the poll's request) is awaited first, or its late answer would
// be taken for this request's.
std::optional<quint8> PortRun::askStatus()
{
    awaitNothingOwed();
    if (m_interrupted || !m_session->isOpen())
        return std::nullopt;
    const std::optional<quint8> status = answerTo(m_session->requestStatus());
    // Not when the wait was broken off: then nobody knows what the printer would have said.
    if (m_session->isOpen() && !m_interrupted)
        event("status",
              status ? QJsonObject{{QStringLiteral("status"), *status},
                                   {QStringLiteral("text"), printer::statusText(*status)}}
                     : QJsonObject{{QStringLiteral("status"), QJsonValue()},
                                   {QStringLiteral("text"), QStringLiteral("Printer offline")}});
    return status;
}

std::optional<quint8> PortRun::answerTo(const MessageLedger::Message &message)
{
    MessageLedger &ledger = m_session->ledger();
    const auto settled = [&] {
        ledger.owed(PrinterSession::nowNs()); // what is past its time is unanswered
        const auto now = ledger.find(message.id);
        // Decoded too, so that the session's status is this answer's.
        return (!now || now->fate != MessageLedger::Fate::Owed)
            && m_session->port()->inBuffUsed() == 0;
    };
    waitFor(settled, until(message.owedUntilNs.value_or(0)));
    ledger.owed(PrinterSession::nowNs());
    const auto answered = ledger.find(message.id);
    return answered && answered->fate == MessageLedger::Fate::Answered
        ? std::optional(answered->answer)
        : std::nullopt;
}

void PortRun::awaitNothingOwed()
{
    MessageLedger &ledger = m_session->ledger();
    const MessageLedger::Owed owed = ledger.owed(PrinterSession::nowNs());
    if (!owed.any || !owed.untilNs)
        return;
    waitFor([&] { return !ledger.owed(PrinterSession::nowNs()).any; }, until(*owed.untilNs));
}

std::optional<int> PortRun::waitBroken()
{
    if (m_interrupted)
        return failWith(Exit::Interrupted, QStringLiteral("interrupted"));
    if (!m_session->isOpen()) {
        m_reason = QStringLiteral("the port was lost"); // said when it was lost
        return Exit::PortFailed;
    }
    return std::nullopt;
}

bool PortRun::waitFor(const std::function<bool()> &done,
                      std::optional<std::chrono::milliseconds> timeout)
{
    EventWait wait;
    wait.wakeOn(m_session, &PrinterSession::statusChanged);
    wait.wakeOn(m_session, &PrinterSession::messageSent);
    wait.wakeOn(m_session, &PrinterSession::bytesReceived);
    wait.wakeOn(m_session, &PrinterSession::portLost);
    wait.wakeOn(this, &PortRun::interrupted);
    m_wait = &wait;
    const auto result = wait.until(
        [&] { return done() || m_interrupted || !m_session->isOpen() || m_withdrawn; }, timeout);
    m_wait = nullptr;
    return result == EventWait::Result::Done && done();
}

int PortRun::confirm(const QString &what)
{
    try {
        const std::optional<quint8> status = askStatus();
        if (const auto broken = waitBroken())
            return *broken;
        if (!status)
            return failWith(Exit::NoAnswer,
                            QStringLiteral("%1, but the printer did not answer the status request "
                                           "after it")
                                .arg(what));
        say(QStringLiteral("%1; the printer says %2").arg(what, printer::statusText(*status)));
    } catch (const SerialError &error) {
        return failWith(Exit::PortFailed, QString::fromUtf8(error.what()));
    }
    return Exit::Done;
}

int PortRun::commandStatus(const Step &step)
{
    try {
        const std::optional<quint8> status = askStatus();
        if (const auto broken = waitBroken())
            return *broken;
        if (!status)
            return failWith(Exit::NoAnswer, QStringLiteral("Printer offline"));
        say(printer::statusText(*status));
        const QString expect = step.value(QStringLiteral("expect"));
        if (!expect.isEmpty() && !steps::expectedStatus(expect)->contains(*status))
            return failWith(Exit::Mismatch,
                            QStringLiteral("expected %1, the printer says %2")
                                .arg(expect, printer::statusText(*status)));
    } catch (const SerialError &error) {
        return failWith(Exit::PortFailed, QString::fromUtf8(error.what()));
    }
    return Exit::Done;
}

int PortRun::commandExpect(const Step &step)
{
    const QString expect = step.arguments.front();
    const QList<quint8> wanted = *steps::expectedStatus(expect);
    const qint64 endNs = PrinterSession::nowNs()
        + qint64(step.number(QStringLiteral("within"), 10)) * 1'000'000'000;
    std::optional<quint8> status;
    try {
        // Asked again as each answer comes, until one is wanted or the time is up.
        for (;;) {
            status = askStatus();
            if (const auto broken = waitBroken())
                return *broken;
            if (status && wanted.contains(*status))
                break;
            if (PrinterSession::nowNs() >= endNs)
                return failWith(
                    status ? Exit::Mismatch : Exit::NoAnswer,
                    QStringLiteral("expected %1 within %2 s, the printer says %3")
                        .arg(expect)
                        .arg(step.number(QStringLiteral("within"), 10))
                        .arg(status ? printer::statusText(*status) : QStringLiteral("nothing")));
            // One request per poll interval at most: a printer that is busy is not flooded.
            waitFor([] { return false; },
                    std::min(until(endNs),
                             std::chrono::duration_cast<std::chrono::milliseconds>(
                                 PrinterSession::kPollInterval)));
            if (const auto broken = waitBroken())
                return *broken;
        }
    } catch (const SerialError &error) {
        return failWith(Exit::PortFailed, QString::fromUtf8(error.what()));
    }
    say(printer::statusText(*status));
    return Exit::Done;
}

int PortRun::commandWait(const Step &step)
{
    const int seconds = step.arguments.front().toInt();
    waitFor([] { return false; }, std::chrono::seconds(seconds));
    if (const auto broken = waitBroken())
        return *broken;
    return Exit::Done;
}

int PortRun::commandWatch(const Step &step)
{
    StepConnections connections;
    QString last;
    connections << connect(
        m_session, &PrinterSession::statusChanged, this, [&](int status, const QString &text) {
            if (text == last)
                return;
            last = text;
            // A printer whose answers grow slower is about to fail: the time is said with each
            // change.
            const auto answerNs = m_session->ledger().lastAnswerTimeNs();
            const std::optional<double> answerMs = status >= 0 && answerNs
                ? std::optional(double(qMax<qint64>(*answerNs, 0)) / 1e6)
                : std::nullopt;
            sayAt(answerMs
                      ? QStringLiteral("%1 (answered in %2 ms)").arg(text).arg(*answerMs, 0, 'f', 1)
                      : text);
            event("status",
                  {{QStringLiteral("status"), status},
                   {QStringLiteral("text"), text},
                   {QStringLiteral("answerMs"), answerMs ? QJsonValue(*answerMs) : QJsonValue()}});
        });
    std::unique_ptr<ReconnectWatch> watch;
    if (step.isSet(QStringLiteral("reconnect"))) {
        watch = std::make_unique<ReconnectWatch>(m_session);
        connect(watch.get(), &ReconnectWatch::started, this, [this](const QString &device) {
            sayAt(QStringLiteral("waiting for %1 to come back").arg(device));
        });
        connect(watch.get(), &ReconnectWatch::reconnected, this, [this](const QString &device) {
            sayAt(QStringLiteral("connected again to %1").arg(device));
            event("reconnected", {{QStringLiteral("device"), device}});
        });
        connect(watch.get(), &ReconnectWatch::retrying, this,
                [this, said = false](const QString &reason) mutable {
                    if (!std::exchange(said, true))
                        sayAt(QStringLiteral("back, but busy: trying again (%1)").arg(reason));
                });
        connect(watch.get(), &ReconnectWatch::differentDevice, this, [this](const QString &device) {
            sayAt(QStringLiteral("a different device is now at %1: not using it").arg(device));
        });
        connect(watch.get(), &ReconnectWatch::ended, this, [this](const QString &reason) {
            if (!reason.isEmpty())
                note(reason);
        });
    }
    if (const auto code = askStatusFirst(false))
        return *code;
    const int seconds = step.number(QStringLiteral("seconds"), 0);
    const qint64 endNs = seconds > 0 ? PrinterSession::nowNs() + qint64(seconds) * 1'000'000'000
                                     : std::numeric_limits<qint64>::max();
    const auto left = [endNs]() -> std::optional<std::chrono::milliseconds> {
        if (endNs == std::numeric_limits<qint64>::max())
            return std::nullopt;
        return until(endNs);
    };
    for (;;) {
        waitFor([] { return false; }, left());
        const bool lost = !m_session->isOpen();
        if (!lost || !watch || !watch->isWatching() || m_interrupted)
            break;
        // Lost, and watched for: until it is back, the watch gives up, Ctrl+C or the end.
        EventWait back;
        back.wakeOn(m_session, &PrinterSession::opened);
        back.wakeOn(watch.get(), &ReconnectWatch::ended);
        back.wakeOn(this, &PortRun::interrupted);
        back.until([&] { return m_session->isOpen() || !watch->isWatching() || m_interrupted; },
                   left());
        if (!m_session->isOpen() || PrinterSession::nowNs() >= endNs)
            break;
    }
    if (const auto broken = waitBroken())
        return *broken;
    return Exit::Done;
}

int PortRun::commandPrint(const Step &step)
{
    if (const auto code = askStatusFirst(true))
        return *code;
    const int count = step.number(QStringLiteral("count"), 1);
    const int timeoutSeconds = step.number(QStringLiteral("timeout"), 10);
    int printed = 0;
    QElapsedTimer sinceLabel;
    sinceLabel.start();
    StepConnections connections;
    connections << connect(
        m_session, &PrinterSession::messageSent, this, [&](PrinterSession::Sent kind) {
            if (kind != PrinterSession::Sent::AutoPrint)
                return;
            ++printed;
            ++m_result.labels;
            sinceLabel.restart();
            say(QStringLiteral("label %1 of %2").arg(printed).arg(count));
            event("label", {{QStringLiteral("label"), printed}, {QStringLiteral("of"), count}});
            if (printed == count)
                m_session->setAutoPrint(false);
        });
    m_session->setAutoPrint(true);
    const auto stopPrinting = qScopeGuard([this] { m_session->setAutoPrint(false); });
    const qint64 timeoutMs = qint64(timeoutSeconds) * 1000;
    // Each label resets the clock: a long batch is fine as long as the printer keeps saying Ok.
    while (printed < count && sinceLabel.elapsed() < timeoutMs) {
        waitFor([&] { return printed >= count; },
                std::chrono::milliseconds(qMax<qint64>(1, timeoutMs - sinceLabel.elapsed())));
        if (const auto broken = waitBroken())
            return *broken;
    }
    m_session->setAutoPrint(false);
    if (printed < count)
        return failWith(Exit::NoAnswer,
                        QStringLiteral("no \"Ok\" for %1 s after %2 of %3 labels (the printer says "
                                       "%4)")
                            .arg(timeoutSeconds)
                            .arg(printed)
                            .arg(count)
                            .arg(m_session->status() == printer::kNoReply
                                     ? QStringLiteral("nothing")
                                     : printer::statusText(quint8(m_session->status()))));
    return confirm(QStringLiteral("%1 labels sent").arg(printed));
}

int PortRun::commandSetting(const Step &step)
{
    const printer::Command &setting = *printer::commandNamed(step.command->name);
    if (const auto code = askStatusFirst(true))
        return *code;
    const QString &argument = step.arguments.front();
    try {
        m_session->sendCommand(setting, argument);
    } catch (const SerialError &error) {
        return failWith(Exit::PortFailed, QString::fromUtf8(error.what()));
    }
    return confirm(
        QStringLiteral("%1 %2 sent")
            .arg(QLatin1String(setting.what),
                 QString::fromLatin1(*printer::commandArgument(setting, argument, nullptr))));
}

int PortRun::commandRaw(const Step &step)
{
    if (const auto code = askStatusFirst(false))
        return *code;
    // Checked when the step was read: some bytes.
    QString error;
    const QByteArray bytes = *printer::parseBytes(step.arguments.front(), &error);
    try {
        const std::optional<quint8> answer = answerTo(*m_session->sendRaw(bytes));
        if (const auto broken = waitBroken())
            return *broken;
        if (!answer)
            return failWith(Exit::NoAnswer,
                            QStringLiteral("%1 sent; the printer did not answer")
                                .arg(printer::hexBytes(bytes)));
        say(QStringLiteral("%1 sent; the printer answers %2")
                .arg(printer::hexBytes(bytes), printer::replyWithCode(*answer)));
    } catch (const SerialError &error) {
        return failWith(Exit::PortFailed, QString::fromUtf8(error.what()));
    }
    return Exit::Done;
}

int PortRun::commandSend(const Step &step)
{
    if (const auto code = askStatusFirst(false))
        return *code;
    const QString path = step.arguments.front();
    const int retries = step.number(QStringLiteral("retries"), 0);
    m_retryFrame = 0;
    m_emptyWaitSeconds = step.number(QStringLiteral("empty-wait"), 60);
    m_sendWhileOffline = step.isSet(QStringLiteral("send-while-offline"));
    m_withdrawn = false;
    StepConnections connections;
    connections << connect(m_session, &PrinterSession::downloadStarted, this, [this] {
        m_downloadClock.start();
        m_lastTenth = -1;
        m_percent = 0;
        m_framesAnswered = 0;
    });
    connections << connect(m_session, &PrinterSession::downloadProgress, this,
                           &PortRun::showProgress);
    connections << connect(m_session, &PrinterSession::awaitingAnswer, this, &PortRun::showWaiting);
    connections << connect(m_session, &PrinterSession::frameTimedOut, this,
                           [this, retries](int frame) {
                               // Each frame has retries of its own.
                               if (std::exchange(m_retryFrame, frame) != frame)
                                   m_retriesLeft = retries;
                               note(QStringLiteral("no answer to frame %1").arg(frame));
                           });
    connections << connect(this, &PortRun::interrupted, m_session, &PrinterSession::cancelDownload);
    // The report of a download that ended by a failure too: it is summed up all the same.
    PrinterSession::DownloadReport report;
    connections << connect(m_session, &PrinterSession::downloadFinished, this,
                           [&report](const PrinterSession::DownloadReport &r) { report = r; });
    QString failure;
    QString badFile;
    try {
        report = m_session->download(path, *this);
    } catch (const printer::FormatFileError &error) {
        badFile = QString::fromUtf8(error.what());
    } catch (const SerialError &error) {
        failure = QString::fromUtf8(error.what());
    }
    // The bar goes once the download is over, whatever ended it: the line that says how it
    // ended is the last word, not a bar drawn again below it.
    m_output.show(m_slot, m_options.labelled ? boardHead() + step.text : QString());
    if (!badFile.isEmpty())
        return failWith(Exit::BadFile, badFile);
    // Bytes after the last frame (a line break) are never sent, so the count of bytes can stop
    // short of the file's size: a finished download is all of it.
    if (report.end == PrinterSession::DownloadEnd::Finished && !m_output.mode().json
        && !m_output.mode().quiet && !m_output.mode().board)
        sayTenthsUpTo(10, report.framesAnswered);
    const QString summary = downloadSummary(report);
    event("finished",
          {{QStringLiteral("end"),
            QString::fromLatin1(
                QMetaEnum::fromType<PrinterSession::DownloadEnd>().valueToKey(int(report.end)))},
           {QStringLiteral("framesSent"), report.framesSent},
           {QStringLiteral("framesAnswered"), report.framesAnswered},
           {QStringLiteral("unrequested"), report.unrequested},
           {QStringLiteral("elapsedMs"), report.elapsedMs}});
    if (!failure.isEmpty())
        return failWith(Exit::PortFailed, failure + QStringLiteral("; ") + summary);
    using End = PrinterSession::DownloadEnd;
    switch (report.end) {
    case End::Finished:
        say(summary);
        return Exit::Done;
    case End::NoFrame:
        return failWith(Exit::BadFile,
                        QStringLiteral("no frame (no STX) in %1: nothing was sent").arg(path));
    case End::Cancelled:
        return failWith(Exit::Interrupted, QStringLiteral("interrupted; ") + summary);
    case End::Unanswered:
        return failWith(Exit::NoAnswer, QStringLiteral("the printer did not answer; ") + summary);
    case End::PortLost:
        return failWith(Exit::PortFailed, QStringLiteral("the port was lost; ") + summary);
    case End::Declined:
        return Exit::NoAnswer; // said by the question
    case End::FileProblem:
        return Exit::BadFile; // said by the question
    case End::EmptyWaitAbandoned:
        return m_interrupted ? Exit::Interrupted : Exit::NoAnswer;
    case End::Refused:
    case End::Failed:
        break;
    }
    return failWith(Exit::PortFailed, QStringLiteral("the download did not run; ") + summary);
}

int PortRun::commandCheck(const Step &step)
{
    const QString path = step.arguments.front();
    try {
        const std::unique_ptr<QFile> file = printer::openFormatFile(path);
        printer::FormatFrameReader reader(*file, kMaxFrame);
        qint64 frames = 0;
        qint64 bytes = 0;
        qsizetype longest = 0;
        bool lastOpen = false;
        // No event loop runs here: Ctrl+C is seen through the flag, between frames and on long
        // stretches between them.
        for (;;) {
            std::optional<QByteArray> frame;
            if (!steps::nextFrame(reader, frame, [this] { return m_interrupted.load(); }))
                return failWith(
                    Exit::Interrupted,
                    QStringLiteral("interrupted after %1 frames of %2").arg(frames).arg(path));
            if (!frame)
                break;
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
        if (frames == 0)
            return failWith(
                Exit::BadFile,
                QStringLiteral("no frame (no STX) in %1; nothing would be sent").arg(path));
        if (lastOpen && step.isSet(QStringLiteral("strict")))
            return failWith(Exit::BadFile, QStringLiteral("the last frame has no end (--strict)"));
        return Exit::Done;
    } catch (const printer::FormatFileError &error) {
        return failWith(Exit::BadFile, QString::fromUtf8(error.what()));
    }
}

bool PortRun::skipDownloadWhileOffline()
{
    if (m_sendWhileOffline)
        return false;
    m_reason = QStringLiteral("Printer offline (--send-while-offline sends all the same)");
    note(m_reason);
    return true;
}

void PortRun::cannotSendFile(FileProblem problem, const QString &path)
{
    m_reason = problem == FileProblem::Missing
        ? QStringLiteral("Format File: %1 does NOT exist").arg(path)
        : QStringLiteral("Format File: %1 is not a regular file").arg(path);
    note(m_reason);
}

bool PortRun::waitForEmptyPrinter()
{
    say(QStringLiteral("Empty Labeller Please..."));
    if (waitFor([this] { return m_session->printerIsEmpty(); },
                std::chrono::milliseconds(qint64(m_emptyWaitSeconds) * 1000)))
        return true;
    if (!m_interrupted && m_session->isOpen() && !m_withdrawn) {
        m_reason = QStringLiteral("the printer did not report itself empty within %1 s")
                       .arg(m_emptyWaitSeconds);
        note(m_reason);
    }
    return false;
}

void PortRun::withdrawQuestion()
{
    m_withdrawn = true;
    if (m_wait)
        m_wait->wake();
}

bool PortRun::retryUnansweredFrame()
{
    if (m_retriesLeft == 0)
        return false;
    --m_retriesLeft;
    return true;
}

QString PortRun::boardHead() const
{
    return m_options.labelled ? QFileInfo(m_result.port).fileName() + QStringLiteral("  ")
                              : QString();
}

void PortRun::say(const QString &line)
{
    m_output.say(m_options.labelled ? m_result.port + QStringLiteral(": ") + line : line);
}

// watch's lines: when each thing happened.
void PortRun::sayAt(const QString &line)
{
    say(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")) + u' ' + line);
}

void PortRun::note(const QString &line)
{
    m_output.note(QStringLiteral("labeller-cli: ")
                  + (m_options.labelled ? m_result.port + QStringLiteral(": ") : QString()) + line);
}

int PortRun::failWith(int code, const QString &line)
{
    m_reason = line;
    note(line);
    return code;
}

void PortRun::event(const char *name, QJsonObject fields)
{
    if (!m_output.mode().json)
        return;
    fields.insert(QStringLiteral("event"), QString::fromLatin1(name));
    fields.insert(QStringLiteral("port"), m_result.port);
    m_output.event(fields);
}

void PortRun::reportTraffic(const char *direction, const QByteArray &bytes, qint64 atNs,
                            const QString &what)
{
    const QDateTime at = PrinterSession::wallTime(atNs);
    event(*direction == '>' ? "sent" : "received",
          {{QStringLiteral("at"), Output::stamp(at)},
           {QStringLiteral("bytes"), printer::hexBytes(bytes)},
           {QStringLiteral("meaning"), what}});
}

// On a terminal a bar redrawn in place on standard error; elsewhere one line per tenth of the
// file on standard output.
void PortRun::showProgress(qint64 bytesRead, qint64 fileSize, int framesAnswered)
{
    const double share = fileSize > 0 ? double(bytesRead) / double(fileSize) : 1.0;
    const double seconds = double(m_downloadClock.elapsed()) / 1000;
    event("progress",
          {{QStringLiteral("bytesRead"), bytesRead},
           {QStringLiteral("fileSize"), fileSize},
           {QStringLiteral("framesAnswered"), framesAnswered}});
    if (m_output.mode().quiet || m_output.mode().json)
        return;
    // Read is not answered: 100 % is said once the download has finished. In whole numbers,
    // as the session counts its tenths: a tenth is said with the count it was reached at.
    m_percent = fileSize > 0 ? int(qMin<qint64>(99, bytesRead * 100 / fileSize)) : 99;
    m_framesAnswered = framesAnswered;
    if (m_output.mode().board) {
        const double rate = seconds > 0 ? framesAnswered / seconds : 0;
        const double left = share > 0 ? seconds * (1 - share) / share : 0;
        showBar(QStringLiteral("%1 frames  %2 frames/s  %3 s left")
                    .arg(framesAnswered)
                    .arg(rate, 0, 'f', 0)
                    .arg(left, 0, 'f', 0));
        return;
    }
    sayTenthsUpTo(m_percent / 10, framesAnswered);
}

// Every tenth gets its line, also those a fast send passed between two reports.
void PortRun::sayTenthsUpTo(int tenth, int framesAnswered)
{
    while (m_lastTenth < tenth)
        say(Output::progressLine(++m_lastTenth * 10, framesAnswered));
}

// A time left would climb while the printer keeps a frame: the bar says what it waits for.
void PortRun::showWaiting(int frame, qint64 waitedMs)
{
    if (!m_output.mode().board || m_output.mode().quiet
        || waitedMs < PrinterSession::kSlowAnswer.count())
        return;
    showBar(QStringLiteral("%1 frames  waiting for frame %2 (%3 s)")
                .arg(m_framesAnswered)
                .arg(frame)
                .arg(waitedMs / 1000));
}

void PortRun::showBar(const QString &tail)
{
    m_output.show(m_slot, boardHead() + Output::bar(m_percent, tail));
}
