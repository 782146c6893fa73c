/*
 * Turns the results of a run into what other programs read: a JUnit XML document for the whole run
 * and a JSON object for one port. junit() walks the ports, their passes and the steps of each
 * pass, writing a testsuite per pass and a testcase per step; Counts goes over the same
 * repetitions twice, once for the root's totals and once for each suite's own. The XML is built in
 * memory, and writeJunit() puts it on disk as a separate step with its own error.
 */
#include "cli/Report.h"

#include <QFileInfo>
#include <QSysInfo>
#include <QSaveFile>
#include <QXmlStreamWriter>

namespace report {

namespace {

// Fixed notation with three decimals: 1234 ms gives 1.234 and 5 ms gives 0.005, never an exponent.
QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000, 'f', 3);
}

// Totals over one or more passes, for the attributes that testsuites and testsuite share. A step
// that neither failed nor was skipped shows in tests alone.
struct Counts
{
    int tests = 0;
    int failures = 0;
    int skipped = 0;
    qint64 ms = 0;

    void add(const Repetition &repetition)
    {
        for (const StepResult &step : repetition.steps) {
            ++tests;
            failures += step.state == StepResult::State::Failed;
            skipped += step.state == StepResult::State::Skipped;
        }
        // The pass's own time, not the sum of its steps' times, so a suite's time may differ from
        // the total of its testcases.
        ms += repetition.elapsedMs;
    }
    // Must come right after writeStartElement: the writer takes attributes only until the element
    // gets a child or text.
    void write(QXmlStreamWriter &xml) const
    {
        xml.writeAttribute(QStringLiteral("tests"), QString::number(tests));
        xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
        xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
        xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
        xml.writeAttribute(QStringLiteral("time"), seconds(ms));
    }
};

// XML 1.0 has no place for most control characters, which a line log of stray bytes may hold
// in its meanings.
QString xmlText(QString text)
{
    // Replaced one for one, so the text keeps its length: an ESC (0x1B) becomes U+FFFD, while tabs
    // and line ends stay.
    for (QChar &c : text)
        if (c.unicode() < 0x20 && c != u'\n' && c != u'\t' && c != u'\r')
            c = QChar(0xFFFD);
    return text;
}

} // namespace

QByteArray junit(const QString &plan, const QList<Step> &steps, const QList<PortResult> &ports)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), plan);
    // The totals are attributes of the root, so they must be known before the first suite is
    // written; hence a separate walk over the repetitions.
    Counts all;
    for (const PortResult &port : ports)
        for (const Repetition &repetition : port.repetitions)
            all.add(repetition);
    all.write(xml);
    const QString planName = QFileInfo(plan).completeBaseName();
    const QString host = QSysInfo::machineHostName();
    // Runs on across ports and passes: two ports with three passes each get 0 to 5.
    int id = 0;
    for (const PortResult &port : ports) {
        for (qsizetype pass = 0; pass < port.repetitions.size(); ++pass) {
            const Repetition &repetition = port.repetitions.at(pass);
            xml.writeStartElement(QStringLiteral("testsuite"));
            xml.writeAttribute(QStringLiteral("name"),
                               port.repetitions.size() > 1
                                   ? QStringLiteral("%1 pass %2").arg(port.port).arg(pass + 1)
                                   : port.port);
            Counts counts;
            counts.add(repetition);
            counts.write(xml);
            xml.writeAttribute(QStringLiteral("id"), QString::number(id++));
            xml.writeAttribute(QStringLiteral("package"), planName);
            xml.writeAttribute(QStringLiteral("hostname"), host);
            // Local time without its offset, as the readers of this format expect it.
            xml.writeAttribute(QStringLiteral("timestamp"),
                               repetition.started.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
            xml.writeStartElement(QStringLiteral("properties"));
            const auto property = [&xml](const QString &name, const QString &value) {
                // The tag stays open for the attributes that follow and closes by itself; a
                // writeEndElement here would close the properties element instead.
                xml.writeEmptyElement(QStringLiteral("property"));
                xml.writeAttribute(QStringLiteral("name"), name);
                xml.writeAttribute(QStringLiteral("value"), value);
            };
            property(QStringLiteral("port"), port.port);
            property(QStringLiteral("device"), port.device);
            property(QStringLiteral("pass"), QString::number(pass + 1));
            xml.writeEndElement();
            // Results match steps by position, so a pass that holds fewer results than there are
            // steps gets testcases for those results only.
            for (qsizetype i = 0; i < repetition.steps.size() && i < steps.size(); ++i) {
                const Step &step = steps.at(i);
                const StepResult &result = repetition.steps.at(i);
                xml.writeStartElement(QStringLiteral("testcase"));
                xml.writeAttribute(QStringLiteral("name"),
                                   step.line > 0
                                       ? QStringLiteral("line %1: %2").arg(step.line).arg(step.text)
                                       : step.text);
                xml.writeAttribute(QStringLiteral("classname"),
                                   QStringLiteral("%1.%2").arg(planName, port.port));
                xml.writeAttribute(QStringLiteral("time"), seconds(result.elapsedMs));
                if (result.state == StepResult::State::Failed) {
                    xml.writeStartElement(QStringLiteral("failure"));
                    xml.writeAttribute(QStringLiteral("message"), xmlText(result.reason));
                    xml.writeAttribute(QStringLiteral("type"),
                                       QStringLiteral("exit %1").arg(result.code));
                    xml.writeCharacters(xmlText(result.reason));
                    xml.writeEndElement();
                } else if (result.state == StepResult::State::Skipped) {
                    xml.writeEmptyElement(QStringLiteral("skipped"));
                    xml.writeAttribute(QStringLiteral("message"), xmlText(result.reason));
                }
                if (!result.log.isEmpty())
                    xml.writeTextElement(QStringLiteral("system-out"), xmlText(result.log));
                xml.writeEndElement();
            }
            xml.writeEndElement();
        }
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

bool writeJunit(const QString &path, const QByteArray &xml, QString *error)
{
    // QSaveFile writes to a temporary file that commit() renames to path, so a failed or short
    // write leaves an earlier report as it was. The tests run in this order and stop at the first
    // failure; error is set only then.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// Here the seconds are a JSON number, 1500 ms giving 1.5, not the three-decimal text of the XML.
QJsonObject summary(const QString &plan, const PortResult &port)
{
    const PortResult::Tally tally = port.tally();
    return {{QStringLiteral("event"), QStringLiteral("summary")},
            {QStringLiteral("port"), port.port},
            {QStringLiteral("device"), port.device},
            {QStringLiteral("plan"), plan},
            {QStringLiteral("passes"), port.repetitions.size()},
            {QStringLiteral("passed"), tally.passed},
            {QStringLiteral("failed"), tally.failed},
            {QStringLiteral("skipped"), tally.skipped},
            {QStringLiteral("framesSent"), port.framesSent},
            {QStringLiteral("framesAnswered"), port.framesAnswered},
            {QStringLiteral("labels"), port.labels},
            {QStringLiteral("seconds"), double(port.elapsedMs) / 1000},
            {QStringLiteral("exit"), port.code},
            {QStringLiteral("reason"), port.reason}};
}

} // namespace report
