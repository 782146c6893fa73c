/*
 * Runs a plan's steps on one port, from the first pass to the result handed back. execute() has
 * prepare() build the session, the context and the runner and connect the log, the publisher and
 * the JSON events; then each pass opens the port, runs the steps and closes it again, and finish()
 * collects the figures and takes everything down. All of them write to the one m_result, where the
 * code only grows to the largest failure and the reason stays the first. The context and the
 * runner work on the session, so they are made after it and go before it.
 */
#include "plan/PortRun.h"

#include "plan/CommandTable.h"
#include "plan/RunOutput.h"
#include "plan/StepContext.h"
#include "plan/Report.h"
#include "plan/StepRunner.h"
#include "plan/UnitReports.h"
#include "clock/SteadyClock.h"
#include "printer/Commands.h"
#include "printer/Protocol.h"
#include "serial/SerialError.h"
#include "publish/Publisher.h"
#include "publish/SessionPublisher.h"
#include "session/OpenAdvice.h"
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

// The number in "com3:" is 3, whatever the case and with or without the colon; "/dev/ttyUSB0"
// gives none and is taken as a device path. COM12 gives none where the system has such a device,
// and 12 where it has not, so that the settings' lookup can refuse or find it.
std::optional<int> comNumberIn(const QString &port)
{
    static const QRegularExpression kComName(QStringLiteral("^COM([0-9]+):?$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const auto match = kComName.match(port);
    if (!match.hasMatch())
        return std::nullopt;
    const int number = match.captured(1).toInt();
    // Beyond the settings' eight, a name the system has itself (COM12 on Windows) is that device.
    if ((number < 1 || number > settings::kComPorts) && !serial::deviceNode(port).isEmpty())
        return std::nullopt;
    return number;
}

PortRun::PortRun(RunOptions options, RunOutput &output, QObject *parent)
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

// Stops nothing by itself: execute() sees the flag once the pass in hand has ended, and finish()
// still runs, so an interrupted run has its result too.
void PortRun::interrupt()
{
    m_interruption.raise();
}

bool PortRun::prepare(bool showSteps)
{
    // The session, the context and the runner are made before the first return below: finish()
    // uses them even when this fails.
    m_session = new PrinterSession(&QDateTime::currentDateTime, this);
    m_context = std::make_unique<StepContext>(*m_session, m_output, m_result, m_interruption,
                                              m_options.labelled, m_slot);
    m_runner = std::make_unique<StepRunner>(
        *m_context, StepRunner::Options{m_options.keepLog, m_options.keepGoing, showSteps});
    // Nobody reads the log without a file or a report: a download goes faster without it.
    if (!m_options.log.isEmpty() || m_options.keepLog || !m_options.reports.isEmpty())
        new SessionLogger(m_session, m_session->lineLog(), m_session);
    m_session->lineLog()->setWriter(QStringLiteral("labeller-cli"));
    if (!m_options.unit.isEmpty())
        m_session->lineLog()->setUnit(m_options.unit);
    // A run whose log was cut short is no success, however the printer did.
    connect(m_session->recorder(), &LogRecorder::failed, this, [this](const QString &reason) {
        const QString line = QStringLiteral("cannot write the log %1: %2")
                                 .arg(m_session->recorder()->path(), reason);
        m_context->note(line);
        m_runner->setLogFailure(line);
        // The code and the reason can tell of different failures: a step without an answer (4)
        // followed by a log that cannot be written leaves code 7 with the step's reason.
        m_result.code = qMax(m_result.code, int(Exit::OutputFailed));
        if (m_result.reason.isEmpty())
            m_result.reason = line;
    });
    if (!m_options.log.isEmpty() && !startLog(m_options.log))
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
    // Only settles how the port is found; it is opened by each pass.
    choosePort();
    return true;
}

// Serves the log of the whole run and, with reports, the record of each pass.
bool PortRun::startLog(const QString &path)
{
    QString error;
    if (!m_session->recorder()->start(path, &error))
        return failOutput(QStringLiteral("cannot write the log %1: %2").arg(path, error));
    return true;
}

// Returns false whatever happens, so that a caller can fail and return in one statement.
bool PortRun::failOutput(const QString &reason)
{
    m_result.code = qMax(m_result.code, int(Exit::OutputFailed));
    if (m_result.reason.isEmpty())
        m_result.reason = reason;
    m_context->note(reason);
    return false;
}

bool PortRun::startPublishing()
{
    // A copy, so that the port's name is added to the station here and not in the run's own
    // options: station "bench" on /dev/ttyUSB0 publishes as "bench-ttyUSB0".
    publish::PublishOptions options = m_options.publish;
    // Several printers of one computer are several stations.
    if (m_options.labelled)
        options.station = QStringLiteral("%1-%2").arg(
            options.stationName(), QFileInfo(m_result.port).fileName().remove(u':'));
    // Options the publisher refuses end the run as a usage error, before the port is opened or a
    // pass begun.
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
    // Owned by the session, so it goes with it in finish(), while the publisher it refers to is
    // still there.
    new publish::SessionPublisher(*m_session, *m_publisher,
                                  publish::SessionPublisher::kAnswersEvery, m_session);
    // The line goes on whatever the broker does: what kept the telemetry away is only said.
    connect(m_publisher.get(), &publish::Publisher::problem, this,
            [this](const QString &text) { m_context->note(QStringLiteral("publish: ") + text); });
    publishOutcomes();
    return true;
}

// Each step that ran and each pass, as it ends: a line's board hears of a failure at once. A
// pass with reports of its own is a unit's run, and is told as the unit's outcome.
void PortRun::publishOutcomes()
{
    using publish::OutcomeFacts;
    const auto told = [this](OutcomeFacts::Scope scope, const QString &name, bool passed,
                             const QString &reason) {
        m_publisher->publishOutcome({scope, name, passed, m_result.unit,
                                     m_options.tested.operatorName, passed ? QString() : reason,
                                     QDateTime::currentDateTime()});
    };
    // Shared by the three connections below: cleared at a pass's first step, set by the first step
    // that does not pass, and read when the pass ends. A pass thus never carries the failure of
    // the one before.
    auto firstFailure = std::make_shared<QString>();
    connect(m_runner.get(), &StepRunner::stepStarted, this, [firstFailure](int index) {
        if (index == 0)
            firstFailure->clear();
    });
    connect(m_runner.get(), &StepRunner::stepFinished, this,
            [told, firstFailure](int, const Step &step, const StepResult &result) {
                using State = StepResult::State;
                // A step that was skipped has no outcome of its own; the failure that led to it
                // has been told.
                if (result.state == State::Skipped)
                    return;
                const bool passed = result.state == State::Passed;
                if (!passed && firstFailure->isEmpty())
                    *firstFailure = QStringLiteral("line %1, %2: %3")
                                        .arg(step.line)
                                        .arg(step.text, result.reason);
                told(OutcomeFacts::Scope::Step, step.text, passed, result.reason);
            });
    connect(m_runner.get(), &StepRunner::finished, this,
            [this, told, firstFailure, passes = 0](bool passed, int) mutable {
                // The pass number is kept in the connection's own copy of the lambda and goes up
                // only where no reports are written, so the names run "pass 1", "pass 2" in step
                // with execute(). With reports, the unit's name is used, or the port's when it has
                // none.
                const bool unit = !m_options.reports.isEmpty();
                told(unit ? OutcomeFacts::Scope::Unit : OutcomeFacts::Scope::Pass,
                     unit ? (m_result.unit.isEmpty() ? m_result.port : m_result.unit)
                          : QStringLiteral("pass %1").arg(++passes),
                     passed, *firstFailure);
            });
}

void PortRun::reportTraffic()
{
    const auto traffic
        = [this](const char *name, const QByteArray &bytes, qint64 atNs, const QString &what) {
              // Times come from the steady clock, which has no date, and are turned into wall time
              // only for the event.
              m_context->event(name,
                               {{QStringLiteral("at"), RunOutput::stamp(steady::wallTime(atNs))},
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
                // The meaning is that of the first byte, though the event gives them all; an
                // arrival must therefore hold at least one byte.
                QString what = printer::statusText(quint8(bytes.front()));
                // An arrival that answered no message was sent by the printer unasked.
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
        const int index = settings::Setup::read(IniFile(m_options.settings)).port;
        // The setting counts from 0 and the names from 1: 2 gives COM3. A value outside the range,
        // such as -1, falls back to COM1.
        portText = QStringLiteral("COM%1").arg(index >= 0 && index < settings::kComPorts ? index + 1
                                                                                         : 1);
        // Kept in the result, so that the reports name the port really used and not an empty one.
        m_result.port = portText;
    }
    // A COM number was checked on the command line; anything else is a device.
    m_comNumber = comNumberIn(portText).value_or(0);
    // Number 0 stands for a device path: the session's port asks its prompt, which answers with
    // the path at once. The path is captured by value, as the prompt outlives this method.
    if (m_comNumber == 0)
        port->setPortPrompt([portText] { return std::optional(portText); });
}

PortResult PortRun::execute(const QList<Step> &steps)
{
    QElapsedTimer clock;
    clock.start();
    // A plan whose steps all do without the port runs with it left closed.
    const bool usesPort = std::any_of(steps.cbegin(), steps.cend(),
                                      [](const Step &s) { return s.command->usesPort; });
    if (prepare(m_options.labelled || steps.size() > 1)) {
        // A repeat of 0 goes on until an interruption, a failure under untilFail, or a pass that
        // cannot begin.
        for (int done = 0; m_options.repeat == 0 || done < m_options.repeat; ++done) {
            if (m_options.repeat != 1)
                m_context->say(QStringLiteral("pass %1").arg(done + 1));
            const std::optional<Repetition> ran = pass(steps, usesPort);
            // No pass means that its reports or its record could not be started; the failure is
            // already in the result, and nothing is added to the passes.
            if (!ran)
                break;
            m_result.passes.add(*ran);
            // The code is not reset between passes, so a failure beside the steps, such as a log
            // that cannot be written, ends an untilFail run too. The pass that failed has been
            // added above and is counted.
            if (m_interruption.isRaised() || (m_options.untilFail && m_result.code != Exit::Done))
                break;
        }
    }
    // Runs after a failed prepare() as well, so the session is always taken down and the log
    // ended.
    finish();
    m_result.elapsedMs = clock.elapsed();
    return m_result;
}

void PortRun::finish()
{
    // The log's last line, flushed: a failure now fails the run too.
    m_session->recorder()->stop();
    // The largest of the codes, so an interrupted run ends with 130 whatever failed before.
    if (m_interruption.isRaised())
        m_result.code = qMax(m_result.code, int(Exit::Interrupted));
    // Taken while the session lives, as the ledger belongs to it.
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
    // The order matters: the runner uses the context, the context refers to the session, and the
    // session's own child refers to the publisher, so each goes before what it uses.
    m_runner.reset();
    m_context.reset();
    delete m_session;
    m_session = nullptr;
    m_publisher.reset();
}

std::optional<Repetition> PortRun::pass(const QList<Step> &steps, bool usesPort)
{
    // A unit's reports have their names before anything is sent to it.
    std::optional<unitreports::Files> files;
    if (!m_options.reports.isEmpty()) {
        QString error;
        files = unitreports::reserve(m_options.reports, m_options.tested.station,
                                     m_options.unit.isEmpty() ? m_result.port : m_options.unit,
                                     QDateTime::currentDateTime(), error);
        if (!files || !startLog(files->record)) {
            // startLog() has told its own failure; only a failed reservation is still to be told
            // here.
            if (!files)
                failOutput(QStringLiteral("cannot write the reports in %1: %2")
                               .arg(m_options.reports, error));
            return std::nullopt;
        }
    }
    const MessageLedger &ledger = m_session->ledger();
    // The ledger counts for the whole run, so a unit's share is a difference: 3 unanswered before
    // the pass and 5 after it make 2 for this unit.
    const qint64 unansweredBefore = ledger.unansweredCount();
    const auto byKindBefore = ledger.unansweredByKind();
    // A port that cannot be opened does not end the pass here: the reason goes to the runner,
    // which still gives a repetition to be counted and reported. An empty reason means that the
    // steps can start.
    const QString cannotStart = usesPort ? openPort() : QString();
    Repetition repetition = m_runner->run(steps, cannotStart);
    // Asked, because the open may have failed or the port have been lost meanwhile. Each pass
    // closes the port, and the next opens it anew.
    if (m_session->isOpen())
        closePort();
    if (files) {
        // A copy, so that this unit's figures do not take the place of the run's, which finish()
        // sets from the whole ledger.
        PortResult unit = m_result;
        unit.answerTimes = m_context->passAnswerTimes();
        // Messages now past their time are counted first, so that they fall to this unit and not
        // to the next one's difference.
        m_session->ledger().owed(steady::nowNs());
        unit.unanswered = ledger.unansweredCount() - unansweredBefore;
        for (size_t kind = 0; kind < unit.unansweredByKind.size(); ++kind)
            unit.unansweredByKind[kind] = ledger.unansweredByKind()[kind] - byKindBefore[kind];
        // Ended before the reports are written, so that the record beside them gets no more
        // entries.
        m_session->recorder()->stop();
        // Reports that cannot be written fail the run, but the pass did take place and is returned
        // to be counted.
        if (const std::optional<QString> error
            = report::writeUnit(*files, m_options.plan, steps, m_options.tested, unit, repetition))
            failOutput(*error);
    }
    return repetition;
}

// Returns an empty text once the port is open, or the reason it is not. Either way the result gets
// the device, so that a report can name it.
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
    m_result.usb = provenance::usbOf(device);
    // Being quiet drops only the note; the event is given all the same.
    if (!m_output.mode().quiet)
        m_context->note(QStringLiteral("%1 at %2 baud").arg(device).arg(m_options.baud));
    m_context->event(
        "connected",
        {{QStringLiteral("device"), device}, {QStringLiteral("baud"), m_options.baud}});
    return {};
}

void PortRun::closePort()
{
    // Drained before it is closed, so that bytes still waiting to be sent can leave first.
    m_session->port()->drain(2000);
    m_session->close();
}
