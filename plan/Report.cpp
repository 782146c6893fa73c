/*
 * Builds the reports of a run, as JUnit XML and as JSON, from results already gathered. The XML
 * passes through a Writer, which collects it in a buffer: junit hands the buffer on after each
 * pass, while refusal and unitJunit take the whole document at once. passSuite writes a pass for
 * both junit and unitJunit, so it is laid out alike in either. Elements must be opened and ended
 * in nesting order, and the root's attributes come before its first suite. writeUnit stores one
 * pass in both forms; summary gives a port's totals as JSON without its steps.
 */
#include "plan/Report.h"

#include "plan/RunOutput.h"
#include "record/Record.h"

#include <QBuffer>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

namespace report {

namespace {

// Milliseconds to the microsecond.
double roundedMs(double value)
{
    // 12.34567 becomes 12345.67, is rounded to 12346 and comes back as 12.346.
    return std::round(value * 1000) / 1000;
}

// The median, 95th percentile and maximum, and how many answers they are of; nulls while
// nothing was answered.
QJsonObject answerTimeSummary(const AnswerTimes &times)
{
    // A missing figure must not turn into 0, which would read as an instant answer.
    const auto value = [](std::optional<double> figure) {
        return figure ? QJsonValue(roundedMs(*figure)) : QJsonValue();
    };
    return {{QStringLiteral("median"), value(times.medianMs())},
            {QStringLiteral("p95"), value(times.percentileMs(0.95))},
            {QStringLiteral("max"), value(times.maxMs())},
            {QStringLiteral("answers"), times.count()}};
}

// "frame 1, status 2": the unanswered by kind, as the record names kinds; nothing for none.
QString unansweredWords(const PortResult &port)
{
    QStringList kinds;
    // Kinds with nothing unanswered are left out, so a port that owes no answer gives an empty
    // string.
    for (int kind = 0; kind < MessageLedger::kSentKinds; ++kind)
        if (const qint64 count = port.unansweredByKind[size_t(kind)]; count > 0)
            kinds.append(
                QStringLiteral("%1 %2").arg(record::sentName(record::Sent(kind))).arg(count));
    return kinds.join(QStringLiteral(", "));
}

QJsonObject unansweredByKind(const PortResult &port)
{
    // Unlike in unansweredWords, zeros are kept, so the object has the same keys whatever the port
    // did.
    QJsonObject kinds;
    for (int kind = 0; kind < MessageLedger::kSentKinds; ++kind)
        kinds.insert(record::sentName(record::Sent(kind)), port.unansweredByKind[size_t(kind)]);
    return kinds;
}

// The same for a suite, with the unanswered; an empty value while nothing was answered.
QList<std::pair<QString, QString>> answerTimeProperties(const PortResult &port)
{
    const auto value = [](std::optional<double> figure) {
        return figure ? QString::number(roundedMs(*figure)) : QString();
    };
    return {{QStringLiteral("answerTimeMedianMs"), value(port.answerTimes.medianMs())},
            {QStringLiteral("answerTimeP95Ms"), value(port.answerTimes.percentileMs(0.95))},
            {QStringLiteral("answerTimeMaxMs"), value(port.answerTimes.maxMs())},
            {QStringLiteral("unanswered"), QString::number(port.unanswered)},
            {QStringLiteral("unansweredByKind"), unansweredWords(port)}};
}

QString seconds(qint64 ms)
{
    // Three decimals hold whole milliseconds exactly: 1250 gives 1.250 and 7 gives 0.007.
    return QString::number(double(ms) / 1000, 'f', 3);
}

// The totals that a testsuite or the testsuites root carries as attributes. The add calls
// accumulate, so one Counts can take several ports. Passed steps have no count of their own: they
// are what is left of tests after the other three.
struct Counts
{
    int tests = 0;
    int failures = 0;
    int errors = 0;
    int skipped = 0;
    qint64 ms = 0;

    // Each comparison adds 0 or 1: a pass of four steps with one failed and one skipped gives
    // tests 4, failures 1, errors 0, skipped 1. The time is the pass's own, not a sum over its
    // steps.
    void add(const Repetition &repetition)
    {
        for (const StepResult &step : repetition.steps) {
            ++tests;
            failures += step.state == StepResult::State::Failed;
            errors += step.state == StepResult::State::Error;
            skipped += step.state == StepResult::State::Skipped;
        }
        ms += repetition.elapsedMs;
    }
    // Takes the totals from the tally instead of going through the passes with forEach. The extra
    // test for a port without passes matches the single start case that junit writes for it, so
    // the counts agree with the cases in the document.
    void add(const PortResult &port)
    {
        const Passes::Tally &tally = port.passes.tally();
        tests += int(tally.steps());
        failures += int(tally.failed);
        errors += int(tally.errors);
        skipped += int(tally.skipped);
        ms += port.passes.elapsedMs();
        if (port.passes.isEmpty()) { // it never started: one error
            ++tests;
            ++errors;
        }
    }
    // The element must have just been started: attributes can no longer be added once it has a
    // child or text.
    void write(QXmlStreamWriter &xml) const
    {
        xml.writeAttribute(QStringLiteral("tests"), QString::number(tests));
        xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
        xml.writeAttribute(QStringLiteral("errors"), QString::number(errors));
        xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
        xml.writeAttribute(QStringLiteral("time"), seconds(ms));
    }
};

// XML 1.0 has no place for most control characters, which a line log of stray bytes may hold
// in its meanings.
QString xmlText(QString text)
{
    // Works on its own copy, so the caller's string stays as it was. Characters are replaced one
    // for one, an escape (0x1B) by U+FFFD for instance, which keeps the length and the place of
    // all the rest.
    for (QChar &c : text)
        if (c.unicode() < 0x20 && c != u'\n' && c != u'\t' && c != u'\r')
            c = QChar(0xFFFD);
    return text;
}

// The names of the steps' test cases: the step as written, the same step again told apart by
// its count, so that editing one line of a plan renames no other test.
QStringList caseNames(const QList<Step> &steps)
{
    QStringList names;
    QHash<QString, int> seen;
    for (const Step &step : steps) {
        // A text not seen before starts at 0, so its first count is 1 and adds no suffix: feed,
        // check, feed become feed, check, feed #2.
        const int count = ++seen[step.text];
        names.append(count == 1 ? step.text : QStringLiteral("%1 #%2").arg(step.text).arg(count));
    }
    return names;
}

// The document, handed on a piece at a time: what was written since the last piece.
class Writer
{
public:
    Writer()
    {
        m_buffer.open(QIODevice::WriteOnly);
        m_xml.setDevice(&m_buffer);
        m_xml.setAutoFormatting(true);
        m_xml.writeStartDocument();
        // Left open with nothing in it, so that the functions using the Writer can still put the
        // run's name and totals on it as attributes. They have to do so before the first
        // startSuite.
        m_xml.writeStartElement(QStringLiteral("testsuites"));
    }
    QXmlStreamWriter &xml() { return m_xml; }
    // False once write has failed.
    bool hand(const files::Piece &write)
    {
        // The piece refers to the buffer, which is emptied right after, so write must use or copy
        // the bytes before it returns.
        const bool written = write(m_buffer.data());
        m_buffer.buffer().clear();
        // Clearing the bytes does not move the device's position; without this the next piece
        // would begin at the old offset instead of at 0.
        m_buffer.seek(0);
        return written;
    }
    bool finish(const files::Piece &write)
    {
        // Suites and cases must be ended by now, so that this ends the root; its end tag goes out
        // with whatever is still in the buffer.
        m_xml.writeEndElement();
        m_xml.writeEndDocument();
        return hand(write);
    }
    // The whole document, for a report written at once.
    QByteArray finished()
    {
        // The lambda just appends and returns true, so there is no failure to pass on. It ends the
        // root, so nothing may be written to this Writer afterwards.
        QByteArray out;
        finish([&out](QByteArrayView piece) {
            out += piece;
            return true;
        });
        return out;
    }

    // Leaves the testsuite open for its properties and cases; whoever calls this ends it.
    void startSuite(const QString &name, const Counts &counts, const QString &package,
                    const QDateTime &started)
    {
        m_xml.writeStartElement(QStringLiteral("testsuite"));
        m_xml.writeAttribute(QStringLiteral("name"), name);
        counts.write(m_xml);
        // Runs on from 0 through the whole document, across ports and passes, so no two suites in
        // it share an id.
        m_xml.writeAttribute(QStringLiteral("id"), QString::number(m_id++));
        m_xml.writeAttribute(QStringLiteral("package"), package);
        m_xml.writeAttribute(QStringLiteral("hostname"), QSysInfo::machineHostName());
        // Local time without its offset, as the readers of this format expect it.
        m_xml.writeAttribute(QStringLiteral("timestamp"),
                             started.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    }
    void properties(const QList<std::pair<QString, QString>> &properties)
    {
        m_xml.writeStartElement(QStringLiteral("properties"));
        for (const auto &[name, value] : properties) {
            m_xml.writeEmptyElement(QStringLiteral("property"));
            m_xml.writeAttribute(QStringLiteral("name"), name);
            m_xml.writeAttribute(QStringLiteral("value"), value);
        }
        m_xml.writeEndElement();
    }
    void startCase(const QString &name, const QString &className, qint64 ms)
    {
        // Leaves the testcase open: stepCase ends it itself, while junit and refusal add a problem
        // first and then end it.
        m_xml.writeStartElement(QStringLiteral("testcase"));
        m_xml.writeAttribute(QStringLiteral("name"), name);
        m_xml.writeAttribute(QStringLiteral("classname"), className);
        m_xml.writeAttribute(QStringLiteral("time"), seconds(ms));
    }
    // failure or error, with the reason and the exit code it caused.
    void problem(const QString &element, const QString &reason, int code)
    {
        // The reason stands twice, as the message attribute and as the element's text, and needs
        // xmlText in both places. A code of 2 gives the type "exit 2".
        m_xml.writeStartElement(element);
        m_xml.writeAttribute(QStringLiteral("message"), xmlText(reason));
        m_xml.writeAttribute(QStringLiteral("type"), QStringLiteral("exit %1").arg(code));
        m_xml.writeCharacters(xmlText(reason));
        m_xml.writeEndElement();
    }

    // A step's test case, line: its line in the plan, if any; each of its measurements as
    // properties named after it: its value, limits, unit and outcome.
    void stepCase(const QString &name, const QString &className, int line, const StepResult &result)
    {
        startCase(name, className, result.elapsedMs);
        QList<std::pair<QString, QString>> list;
        // A line of 0 means the step has none in a plan, so no property is written for it.
        if (line > 0)
            list.append({QStringLiteral("line"), QString::number(line)});
        for (const Measurement &m : result.measurements) {
            list.append({m.name, m.value});
            const std::pair<const char *, QString> parts[] = {
                {" low", m.low}, {" high", m.high}, {" expected", m.expected}, {" unit", m.unit}};
            // Parts that are empty are left out: a measurement width of 52 with low 50, unit mm
            // and no other limit gives "width", "width low", "width unit" and "width outcome".
            for (const auto &[part, value] : parts)
                if (!value.isEmpty())
                    list.append({m.name + QLatin1String(part), value});
            list.append({m.name + QStringLiteral(" outcome"),
                         m.passed ? QStringLiteral("passed") : QStringLiteral("failed")});
        }
        // All pairs go into one block, ahead of the outcome and the log; a step with neither a
        // line nor measurements gets no block rather than an empty one.
        if (!list.isEmpty())
            properties(list);
        // A passed step adds nothing, since JUnit readers take a testcase without failure, error
        // or skipped for a pass.
        switch (result.state) {
        case StepResult::State::Failed:
            problem(QStringLiteral("failure"), result.reason, result.code);
            break;
        case StepResult::State::Error:
            problem(QStringLiteral("error"), result.reason, result.code);
            break;
        case StepResult::State::Skipped:
            m_xml.writeEmptyElement(QStringLiteral("skipped"));
            m_xml.writeAttribute(QStringLiteral("message"), xmlText(result.reason));
            break;
        case StepResult::State::Passed:
            break;
        }
        if (!result.log.isEmpty())
            m_xml.writeTextElement(QStringLiteral("system-out"), xmlText(result.log));
        m_xml.writeEndElement();
    }

private:
    // Declared before m_xml, which writes into it, and so destroyed after it.
    QBuffer m_buffer;
    QXmlStreamWriter m_xml;
    int m_id = 0;
};

// What a port's suites say of where and with what they ran.
QList<std::pair<QString, QString>> portProperties(const PortResult &port,
                                                  const provenance::Provenance &tested)
{
    return QList<std::pair<QString, QString>>{{QStringLiteral("port"), port.port},
                                              {QStringLiteral("unit"), port.unit},
                                              {QStringLiteral("device"), port.device},
                                              {QStringLiteral("usb"), port.usb}}
    + provenance::properties(tested);
}

// One pass's suite; number: its count when there are several, else 0.
void passSuite(Writer &writer, const QString &plan, const QList<Step> &steps,
               const provenance::Provenance &tested, const PortResult &port,
               const Repetition &repetition, qint64 number)
{
    const QString planName = QFileInfo(plan).completeBaseName();
    // Both names go in with one arg() call, so a %2 within the plan's name is not mistaken for the
    // port's place.
    const QString className = QStringLiteral("%1.%2").arg(planName, port.port);
    // The unit under test is what a quality system files the result under.
    const QString suiteName = port.unit.isEmpty() ? port.port : port.unit;
    // Number 3 for unit U7 names the suite "U7 pass 3" and its cases "check (pass 3)", which keeps
    // the names of different passes apart. With 0 both stay bare.
    const QString passName = number > 0 ? QStringLiteral(" pass %1").arg(number) : QString();
    Counts counts;
    counts.add(repetition);
    writer.startSuite(suiteName + passName, counts, planName, repetition.started);
    // The answer times are the port's, not this pass's, so in junit the suites of one port all
    // show the same figures. The pass property is 1 even when number is 0.
    writer.properties(
        portProperties(port, tested)
        + QList<std::pair<QString, QString>>{{QStringLiteral("pass"),
                                              QString::number(qMax<qint64>(number, 1))},
                                             {QStringLiteral("started"),
                                              RunOutput::stamp(repetition.started)},
                                             {QStringLiteral("ended"),
                                              RunOutput::stamp(repetition.ended())}}
        + answerTimeProperties(port));
    const QStringList names = caseNames(steps);
    // Results belong to steps by position. The loop stops at the shorter list, so a step the pass
    // holds no result for gets no case.
    for (qsizetype i = 0; i < repetition.steps.size() && i < steps.size(); ++i)
        writer.stepCase(names.at(i)
                            + (number > 0 ? QStringLiteral(" (pass %1)").arg(number) : QString()),
                        className, steps.at(i).line, repetition.steps.at(i));
    writer.xml().writeEndElement();
}

QJsonArray stepsJson(const QList<Step> &steps, const Repetition &repetition)
{
    // Indexed by the number of the state, so the order must follow that of StepResult::State; a
    // state added there needs its word here.
    static const char *const kStates[] = {"passed", "failed", "error", "skipped"};
    QJsonArray list;
    // Paired by position as in passSuite, and likewise ended by the shorter list.
    for (qsizetype i = 0; i < repetition.steps.size() && i < steps.size(); ++i) {
        const StepResult &result = repetition.steps.at(i);
        QJsonArray measurements;
        for (const Measurement &m : result.measurements)
            measurements.append(QJsonObject{{QStringLiteral("name"), m.name},
                                            {QStringLiteral("value"), m.value},
                                            {QStringLiteral("unit"), m.unit},
                                            {QStringLiteral("low"), m.low},
                                            {QStringLiteral("high"), m.high},
                                            {QStringLiteral("expected"), m.expected},
                                            {QStringLiteral("passed"), m.passed}});
        // The line is given even when it is 0, where stepCase leaves it out.
        list.append(QJsonObject{{QStringLiteral("step"), steps.at(i).text},
                                {QStringLiteral("line"), steps.at(i).line},
                                {QStringLiteral("outcome"), kStates[int(result.state)]},
                                {QStringLiteral("exit"), result.code},
                                {QStringLiteral("reason"), result.reason},
                                {QStringLiteral("seconds"), double(result.elapsedMs) / 1000},
                                {QStringLiteral("measurements"), measurements}});
    }
    return list;
}

} // namespace

std::optional<QString> junit(const QString &plan, const QList<Step> &steps,
                             const provenance::Provenance &tested, const QList<PortResult> &ports,
                             const files::Piece &write)
{
    // One document for all ports, with a suite for each pass. The returned string is for passes
    // that could not be gone through; a write that fails shows in written alone.
    Writer writer;
    QXmlStreamWriter &xml = writer.xml();
    xml.writeAttribute(QStringLiteral("name"), plan);
    Counts all;
    qint64 longestMs = 0;
    // A first round over the ports just for the totals: they are attributes of the root and so
    // must be known before any suite is written.
    for (const PortResult &port : ports) {
        all.add(port);
        longestMs = qMax(longestMs, port.elapsedMs);
    }
    // The ports ran side by side: the run took as long as the longest of them.
    all.ms = longestMs;
    // Two ports that took 40 s and 65 s give a time of 65.000, in place of the sum that add built
    // up.
    all.write(xml);
    const QString planName = QFileInfo(plan).completeBaseName();
    // Shared by all ports: once a piece could not be written, the passes of later ports are not
    // written either.
    bool written = true;
    for (const PortResult &port : ports) {
        if (port.passes.isEmpty()) {
            // It never got to its steps: the reason is an error of its own.
            Counts counts;
            counts.add(port);
            writer.startSuite(port.unit.isEmpty() ? port.port : port.unit, counts, planName,
                              QDateTime::currentDateTime());
            writer.properties(portProperties(port, tested));
            // The one case of this suite, in line with the one test and one error that Counts::add
            // gives for such a port.
            writer.startCase(QStringLiteral("start"),
                             QStringLiteral("%1.%2").arg(planName, port.port), port.elapsedMs);
            writer.problem(QStringLiteral("error"), port.reason, port.code);
            // Ends the testcase, then the testsuite. The suite waits in the buffer until a later
            // pass or finish hands it on.
            xml.writeEndElement();
            xml.writeEndElement();
            continue;
        }
        // A single pass goes to passSuite as number 0 and keeps its bare names; three passes go as
        // 1, 2 and 3.
        const bool passes = port.passes.count() > 1;
        qint64 pass = 0;
        // Each pass handed on once written: a run of any number of them is never whole here.
        std::optional<QString> unread = port.passes.forEach([&](const Repetition &repetition) {
            if (!written)
                return; // the file's writer has the reason
            passSuite(writer, plan, steps, tested, port, repetition, passes ? pass + 1 : 0);
            // Empties the buffer after each suite. What came before it, such as the root's start
            // or the suite of a port that never started, goes out with the first piece.
            written = writer.hand(write);
            ++pass;
        });
        // Ends the report at once, without the root's end tag, so what was handed on by then is
        // not a complete document.
        if (unread)
            return unread;
    }
    // After a failed piece the end is not written either, and the result stays empty.
    if (written)
        writer.finish(write);
    return std::nullopt;
}

QByteArray refusal(const QString &run, const QString &reason, int code)
{
    // Stands in for a run that has no port results: one suite with one case, read, that holds the
    // error. A reader then sees a failed test and not an empty report.
    Writer writer;
    writer.xml().writeAttribute(QStringLiteral("name"), run);
    Counts counts;
    counts.tests = 1;
    counts.errors = 1;
    counts.write(writer.xml());
    // Used for package and class alike, without folder and last suffix: plans/line.a.txt gives
    // line.a.
    const QString name = QFileInfo(run).completeBaseName();
    writer.startSuite(run, counts, name, QDateTime::currentDateTime());
    writer.startCase(QStringLiteral("read"), name, 0);
    writer.problem(QStringLiteral("error"), reason, code);
    // The testcase and the testsuite; finished() ends the root.
    writer.xml().writeEndElement();
    writer.xml().writeEndElement();
    return writer.finished();
}

QByteArray unitJunit(const QString &plan, const QList<Step> &steps,
                     const provenance::Provenance &tested, const PortResult &port,
                     const Repetition &pass)
{
    Writer writer;
    writer.xml().writeAttribute(QStringLiteral("name"), plan);
    // The root and the suite carry the same totals, since the document holds this one pass.
    Counts counts;
    counts.add(pass);
    counts.write(writer.xml());
    // Number 0 keeps "pass n" out of the names, so a step's case is called the same in the report
    // of each unit.
    passSuite(writer, plan, steps, tested, port, pass, 0);
    return writer.finished();
}

QJsonObject unitSummary(const QString &plan, const QList<Step> &steps,
                        const provenance::Provenance &tested, const PortResult &port,
                        const Repetition &pass)
{
    // The first failed or errored step decides the outcome and is the one named as the failure;
    // later ones show up in the list of steps only. Skipped steps are passed over.
    const auto failed
        = std::find_if(pass.steps.cbegin(), pass.steps.cend(), [](const StepResult &s) {
              return s.state == StepResult::State::Failed || s.state == StepResult::State::Error;
          });
    // Stays null when no such step is found.
    QJsonValue failure;
    if (failed != pass.steps.cend()) {
        // The distance from the start is the step's index: a failure in the third result names
        // steps.at(2). This needs results and steps to be in the same order, with no result beyond
        // the last step.
        const Step &step = steps.at(failed - pass.steps.cbegin());
        failure = QJsonObject{{QStringLiteral("step"), step.text},
                              {QStringLiteral("line"), step.line},
                              {QStringLiteral("exit"), failed->code},
                              {QStringLiteral("reason"), failed->reason}};
    }
    return {{QStringLiteral("unit"), port.unit},
            {QStringLiteral("outcome"),
             failed == pass.steps.cend() ? QStringLiteral("passed") : QStringLiteral("failed")},
            {QStringLiteral("failure"), failure},
            {QStringLiteral("port"), port.port},
            {QStringLiteral("device"), port.device},
            {QStringLiteral("usb"), port.usb},
            {QStringLiteral("plan"), plan},
            {QStringLiteral("started"), RunOutput::stamp(pass.started)},
            {QStringLiteral("ended"), RunOutput::stamp(pass.ended())},
            {QStringLiteral("tested"), provenance::json(tested)},
            {QStringLiteral("steps"), stepsJson(steps, pass)}};
}

std::optional<QString> writeUnit(const unitreports::Files &files, const QString &plan,
                                 const QList<Step> &steps, const provenance::Provenance &tested,
                                 const PortResult &port, const Repetition &pass)
{
    // Both documents are complete in memory before the first file is touched.
    const QByteArray xml = unitJunit(plan, steps, tested, port, pass);
    const QByteArray json = QJsonDocument(unitSummary(plan, steps, tested, port, pass)).toJson();
    // The XML comes first. An error ends the loop, so the JSON is then not tried; if the JSON is
    // what fails, the XML has already been dealt with.
    for (const auto &file : {std::pair(files.xml, xml), std::pair(files.json, json)}) {
        // Each document goes out as a single piece. The empty return says that the lambda has no
        // error of its own to add.
        const std::optional<QString> error = files::writeWhole(
            file.first, [&file](const files::Piece &write) -> std::optional<QString> {
                write(file.second);
                return std::nullopt;
            });
        if (error)
            return QStringLiteral("cannot write the report %1: %2").arg(file.first, *error);
    }
    return std::nullopt;
}

QJsonObject summary(const QString &plan, const PortResult &port,
                    const provenance::Provenance &tested)
{
    // Gives the outcome counts below. The figures here cover the port's whole run, and passes are
    // given by number, not listed as the steps are in unitSummary.
    const PortResult::Tally tally = port.tally();
    // The seconds are a JSON number with a fraction, 1500 ms giving 1.5, not the fixed three
    // decimals of the XML.
    return {{QStringLiteral("event"), QStringLiteral("summary")},
            {QStringLiteral("port"), port.port},
            {QStringLiteral("unit"), port.unit},
            {QStringLiteral("device"), port.device},
            {QStringLiteral("usb"), port.usb},
            {QStringLiteral("tested"), provenance::json(tested)},
            {QStringLiteral("plan"), plan},
            {QStringLiteral("passes"), port.passes.count()},
            {QStringLiteral("passed"), tally.passed},
            {QStringLiteral("failed"), tally.failed},
            {QStringLiteral("errors"), tally.errors},
            {QStringLiteral("skipped"), tally.skipped},
            {QStringLiteral("framesSent"), port.framesSent},
            {QStringLiteral("framesAnswered"), port.framesAnswered},
            {QStringLiteral("labels"), port.labels},
            {QStringLiteral("answerTimeMs"), answerTimeSummary(port.answerTimes)},
            {QStringLiteral("unanswered"), port.unanswered},
            {QStringLiteral("unansweredByKind"), unansweredByKind(port)},
            {QStringLiteral("seconds"), double(port.elapsedMs) / 1000},
            {QStringLiteral("exit"), port.code},
            {QStringLiteral("reason"), port.reason}};
}

} // namespace report
