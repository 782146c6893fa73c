#include "cli/PortRun.h"

#include "cli/CommandTable.h"
#include "cli/Output.h"
#include "cli/StepContext.h"
#include "clock/SteadyClock.h"
#include "printer/Commands.h"
#include "printer/Protocol.h"
#include "serial/SerialError.h"
#include "publish/Publisher.h"
#include "publish/SessionPublisher.h"
#include "session/OpenAdvice.h"
#include "serial/DeviceIdentity.h"
#include "serial/TApdComPort.h"
#include "session/LineLog.h"
#include "session/LogFile.h"
#include "session/PrinterSession.h"
#include "session/SessionLogger.h"
#include "settings/IniFile.h"
#include "settings/PortMap.h"
#include "settings/Setup.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// What a message says, as the line monitor says it: "status request", "set speed 60",
// "frame 3".
QString sentMeaning(const QByteArray &bytes, const MessageLedger::Message &message)
{
    if (message.kind == PrinterSession::Sent::FormatFrame)
        return QStringLiteral("frame %1").arg(message.frame);
    return printer::describeMessage(bytes);
}

} // namespace

std::optional<int> comNumberIn(const QString &port)
{
    static const QRegularExpression kComName(QStringLiteral("^COM([0-9]+):?$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const auto match = kComName.match(port);
    if (!match.hasMatch())
        return std::nullopt;
    // Digits too many for an int give 0, which the range test below treats like any other number
    // outside the settings.
    const int number = match.captured(1).toInt();
    // Beyond the settings' eight, a name the system has itself (COM12 on Windows) is that device.
    if ((number < 1 || number > settings::kComPorts) && !serial::deviceNode(port).isEmpty())
        return std::nullopt;
    // Can still be outside 1 to 8 when the system has no such device, so the range is the caller's
    // to check.
    return number;
}

PortRun::PortRun(RunOptions options, Output &output, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_output(output)
    , m_slot(output.addSlot())
{
    m_result.port = m_options.port;
    m_result.unit = m_options.unit;
    // A report lists every pass; without one, counting them is enough.
    m_result.passes = Passes(m_options.keepLog);
}

PortRun::~PortRun() = default;

void PortRun::interrupt()
{
    // Stops nothing by itself: pass() looks at the flag after each step, and the handlers can
    // reach it through the step context.
    m_interruption.raise();
}

bool PortRun::prepare()
{
    m_session = new PrinterSession(&QDateTime::currentDateTime, this);
    m_context = std::make_unique<StepContext>(*m_session, m_output, m_result, m_interruption,
                                              m_options.labelled, m_slot);
    // Nobody reads the log without a file or a report: a download goes faster without it.
    if (!m_options.log.isEmpty() || m_options.keepLog)
        new SessionLogger(m_session, m_session->lineLog(), m_session);
    m_session->lineLog()->setWriter(QStringLiteral("labeller-cli"));
    if (!m_options.unit.isEmpty())
        m_session->lineLog()->setUnit(m_options.unit);
    if (!m_options.log.isEmpty() && !startLog())
        return false;
    if (m_options.publish.isOn() && !startPublishing())
        return false;
    // The traffic only for JSON: anyone listening to it has a download hand every frame over
    // to this thread, which costs the exchange its pace.
    if (m_output.mode().json)
        reportTraffic();
    connect(m_session, &PrinterSession::portLost, this, [this](const QString &device) {
        m_context->note(QStringLiteral("%1 is no longer there").arg(device));
        m_context->event("lost", {{QStringLiteral("device"), device}});
    });
    connect(m_session, &PrinterSession::errorOccurred, this,
            [this](const QString &error) { m_context->note(error); });
    connect(m_session, &PrinterSession::downloadFinished, this,
            [this](const PrinterSession::DownloadReport &report) {
                m_result.framesSent += report.framesSent;
                m_result.framesAnswered += report.framesAnswered;
            });
    choosePort();
    return true;
}

bool PortRun::startLog()
{
    QString error;
    // Failing here leaves the result without a single repetition, as execute() then skips the
    // passes and goes straight to finish().
    if (!m_session->recorder()->start(m_options.log, &error)) {
        m_result.code = Exit::OutputFailed;
        m_result.reason = QStringLiteral("cannot write the log %1: %2").arg(m_options.log, error);
        m_context->note(m_result.reason);
        return false;
    }
    // A run whose log was cut short is no success, however the printer did.
    connect(m_session->recorder(), &LogRecorder::failed, this, [this](const QString &reason) {
        const QString line
            = QStringLiteral("cannot write the log %1: %2").arg(m_options.log, reason);
        m_context->note(line);
        // Kept for the rest of the run: runStep() turns every later step that would have passed
        // into an error.
        m_logFailure = line;
        m_result.code = qMax(m_result.code, int(Exit::OutputFailed));
        if (m_result.reason.isEmpty())
            m_result.reason = line;
    });
    return true;
}

bool PortRun::startPublishing()
{
    publish::PublishOptions options = m_options.publish;
    // Several printers of one computer are several stations.
    if (m_options.labelled)
        options.station = QStringLiteral("%1-%2").arg(
            options.stationName(), QFileInfo(m_result.port).fileName().remove(u':'));
    try {
        m_publisher = std::make_unique<publish::Publisher>(
            options,
            publish::Publisher::Program{QStringLiteral("labeller-cli"),
                                        QStringLiteral(LABELLER_VERSION)});
    } catch (const publish::PublishError &refused) {
        m_result.code = Exit::Usage;
        m_result.reason = QStringLiteral("--publish: %1").arg(QString::fromUtf8(refused.what()));
        m_context->note(m_result.reason);
        return false;
    }
    new publish::SessionPublisher(*m_session, *m_publisher,
                                  publish::SessionPublisher::kAnswersEvery, m_session);
    // The line goes on whatever the broker does: what kept the telemetry away is only said.
    connect(m_publisher.get(), &publish::Publisher::problem, this,
            [this](const QString &text) { m_context->note(QStringLiteral("publish: ") + text); });
    return true;
}

void PortRun::reportTraffic()
{
    // The session stamps traffic in steady-clock nanoseconds; the event carries the wall time
    // worked out from them.
    const auto traffic
        = [this](const char *name, const QByteArray &bytes, qint64 atNs, const QString &what) {
              m_context->event(name,
                               {{QStringLiteral("at"), Output::stamp(steady::wallTime(atNs))},
                                {QStringLiteral("bytes"), printer::hexBytes(bytes)},
                                {QStringLiteral("meaning"), what}});
          };
    connect(m_session, &PrinterSession::messageSent, this,
            [traffic](PrinterSession::Sent, const QByteArray &bytes, qint64 atNs,
                      const MessageLedger::Message &message) {
                traffic("sent", bytes, atNs, sentMeaning(bytes, message));
            });
    connect(m_session, &PrinterSession::bytesReceived, this,
            [traffic](const QByteArray &bytes, qint64 atNs, const MessageLedger::Arrival &arrival) {
                // Only the first byte is put into words; the hex text holds them all.
                QString what = printer::statusText(quint8(bytes.front()));
                if (arrival.answered.isEmpty())
                    what += QStringLiteral(" (unrequested)");
                traffic("received", bytes, atNs, what);
            });
}

// A COM number through the settings file, or a device path.
void PortRun::choosePort()
{
    TApdComPort *port = m_session->port();
    port->setPortLookup(settings::portMap(m_options.settings));
    QString portText = m_options.port;
    if (portText.isEmpty()) {
        // The settings count ports from 0: a stored 2 becomes COM3, and anything outside 0 to 7
        // falls back to COM1.
        const int index = settings::Setup::read(IniFile(m_options.settings)).port;
        portText = QStringLiteral("COM%1").arg(index >= 0 && index < settings::kComPorts ? index + 1
                                                                                         : 1);
        // The result was given an empty port name on construction, so the one chosen here has to
        // be filled in.
        m_result.port = portText;
    }
    // A COM number was checked on the command line; anything else is a device.
    m_comNumber = comNumberIn(portText).value_or(0);
    // Zero stands for a device path, which the port then gets by asking this prompt. The text is
    // captured by value because portText is gone by the time the port is opened.
    if (m_comNumber == 0)
        port->setPortPrompt([portText] { return std::optional(portText); });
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
                m_context->say(QStringLiteral("pass %1").arg(done + 1));
            m_result.passes.add(pass(steps, usesPort));
            if (m_interruption.isRaised() || (m_options.untilFail && m_result.code != Exit::Done))
                break;
        }
    }
    finish();
    m_result.elapsedMs = clock.elapsed();
    return m_result;
}

void PortRun::finish()
{
    // The log's last line, flushed: a failure now fails the run too.
    m_session->recorder()->stop();
    if (m_interruption.isRaised())
        m_result.code = qMax(m_result.code, int(Exit::Interrupted));
    m_result.answerTimes = m_session->ledger().answerTimes();
    // What is past its time now is unanswered too, counted with the rest.
    m_session->ledger().owed(steady::nowNs());
    m_result.unanswered = m_session->ledger().unansweredCount();
    m_result.unansweredByKind = m_session->ledger().unansweredByKind();
    if (m_options.labelled) {
        const PortResult::Tally tally = m_result.tally();
        m_context->show(QStringLiteral("%1%2 steps passed, %3 failed")
                            .arg(m_context->boardHead())
                            .arg(tally.passed)
                            .arg(tally.failed));
    }
    m_context.reset();
    delete m_session;
    m_session = nullptr;
    m_publisher.reset();
}

Repetition PortRun::pass(const QList<Step> &steps, bool usesPort)
{
    Repetition repetition;
    repetition.started = QDateTime::currentDateTime();
    QElapsedTimer clock;
    clock.start();
    // Why the steps left are not run.
    QString stopped = usesPort ? openPort() : QString();
    const bool openFailed = !stopped.isEmpty();
    for (const Step &step : steps) {
        if (!stopped.isEmpty()) {
            // The open that failed is the first step's failure: a report shows it where it hurt.
            StepResult result;
            // With three steps and a port that does not open, the first becomes Error with
            // PortFailed and the other two Skipped with Done. The run's own code was already
            // raised in openPort().
            const bool failed = openFailed && repetition.steps.isEmpty();
            result.state = failed ? StepResult::State::Error : StepResult::State::Skipped;
            result.code = failed ? Exit::PortFailed : Exit::Done;
            result.reason = failed ? stopped : QStringLiteral("not run: ") + stopped;
            repetition.steps.append(result);
            continue;
        }
        // A single step on an unlabelled run leaves the board to whatever the step itself shows.
        if (m_options.labelled || steps.size() > 1)
            m_context->show(QStringLiteral("%1%2").arg(m_context->boardHead(), step.text));
        const StepResult result = runStep(step);
        repetition.steps.append(result);
        if (result.code != Exit::Done) {
            m_result.code = qMax(m_result.code, result.code);
            if (m_result.reason.isEmpty())
                m_result.reason = result.reason;
        }
        // The order picks the reason given: an interruption or a lost port would often fail the
        // step too, and is the better explanation. keepGoing only overrides the last case, since
        // no step can go on after the first two.
        if (m_interruption.isRaised())
            stopped = QStringLiteral("interrupted");
        else if (usesPort && !m_session->isOpen())
            stopped = QStringLiteral("the port was lost");
        else if (result.code != Exit::Done && !m_options.keepGoing)
            stopped = QStringLiteral("an earlier step failed");
    }
    // Closed after every pass, so the next one opens it afresh. A port that was lost is no longer
    // open and is left alone.
    if (m_session->isOpen())
        closePort();
    repetition.elapsedMs = clock.elapsed();
    return repetition;
}

QString PortRun::openPort()
{
    try {
        m_session->open(m_comNumber, m_options.baud);
    } catch (const SerialError &error) {
        QString reason = QString::fromUtf8(error.what());
        // The device it would have been: what the operator checks first.
        if (m_result.device.isEmpty())
            m_result.device
                = m_comNumber > 0 ? m_session->port()->deviceFor(m_comNumber) : m_result.port;
        // What to do about it goes to the operator; the reports keep the system's own words.
        m_context->note(openFailureAdvice(error, m_comNumber, m_options.settings)
                            .replace(u'\n', QStringLiteral(". ")));
        m_result.code = qMax(m_result.code, int(Exit::PortFailed));
        if (m_result.reason.isEmpty())
            m_result.reason = reason;
        return reason;
    }
    const QString device = m_session->port()->device();
    m_result.device = device;
    if (!m_output.mode().quiet)
        m_context->note(QStringLiteral("%1 at %2 baud").arg(device).arg(m_options.baud));
    m_context->event(
        "connected",
        {{QStringLiteral("device"), device}, {QStringLiteral("baud"), m_options.baud}});
    return {};
}

StepResult PortRun::runStep(const Step &step)
{
    StepResult result;
    const LineLog *log = m_session->lineLog();
    // Marks where this step's entries begin; they run from here up to, but not including, the end
    // once the handler is back.
    const qint64 logFrom = log->endSeq();
    // Without this, a step that gives no reason would report the one left by the step before.
    m_context->clearReason();
    QElapsedTimer stepClock;
    stepClock.start();
    Q_ASSERT(step.command->handler); // run PLAN is read into its steps, never run itself
    result.code = step.command->handler(*m_context, step);
    result.elapsedMs = stepClock.elapsed();
    result.state
        = result.code == Exit::Done ? StepResult::State::Passed : StepResult::State::Failed;
    result.reason = m_context->reason();
    // Whatever the printer did, a step whose traffic the log lost did not pass.
    if (!m_logFailure.isEmpty() && result.code == Exit::Done) {
        result.code = Exit::OutputFailed;
        result.state = StepResult::State::Error;
        result.reason = m_logFailure;
    }
    if (m_options.keepLog) {
        QList<qint64> seqs;
        // The log may have let go of its oldest entries during a long step. With logFrom 100, a
        // first entry now at 150 and an end of 400, entries 150 to 399 are taken.
        for (qint64 seq = qMax(logFrom, log->firstSeq()); seq < log->endSeq(); ++seq)
            seqs.append(seq);
        result.log = QString::fromUtf8(logformat::lines(*log, seqs));
    }
    return result;
}

void PortRun::closePort()
{
    // Drained before closing, so that bytes still waiting to be sent can go out first.
    m_session->port()->drain(2000);
    m_session->close();
}
