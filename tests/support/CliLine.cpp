/*
 * Runs labeller-cli as a child process and turns what it leaves behind, be it exit code, text,
 * JSON lines or a JUnit report, into values a test can compare. CliLineBench::run() fills in the
 * port and settings a test does not give and hands over to runCli(), which waits while the event
 * loop turns. The simulator lives for one test function, between init() and cleanup(); the
 * folder's files stay for those that follow.
 */
#include "support/CliLine.h"

#include "support/SimLine.h"
#include "support/Wire.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QXmlStreamReader>

QString builtProgram(const QString &name)
{
#ifdef Q_OS_WIN
    // The Windows build keeps the programs in the build folder's top, as installed
    // (cmake/windows.cmake), two folders above tests/windows.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../../") + name
        + QStringLiteral(".exe");
#else
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../") + name;
#endif
}

CliResult runCli(const QStringList &arguments, const CliProcessHook &started,
                 const CliProcessHook &before)
{
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    // A child process modifier, for one, has to be set before start(), so this hook comes first.
    if (before)
        before(process);
#ifdef Q_OS_WIN
    // A Windows program ends its lines with CR LF; read as text, they end as they do here.
    constexpr auto mode = QIODevice::ReadWrite | QIODevice::Text;
#else
    // As written: a line here may carry a CR of its own.
    constexpr auto mode = QIODevice::ReadWrite;
#endif
    process.start(builtProgram(QStringLiteral("labeller-cli")), arguments, mode);
    // Generous: a program started under Wine takes a while to get going.
    if (!process.waitForStarted(20'000))
        return {};
    if (started)
        started(process);
    // started() may have seen it end already.
    if (finished.isEmpty() && !finished.wait(60'000))
        process.kill();
    // After a crash exitCode() has no meaning, so -1 stands in.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QList<QJsonObject> jsonEvents(const QString &out)
{
    QList<QJsonObject> events;
    // A line that is not a JSON object still gives an entry, an empty one, so positions match the
    // non-empty lines.
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts))
        events.append(QJsonDocument::fromJson(line.toUtf8()).object());
    return events;
}

QList<JunitSuite> readJunit(const QByteArray &xml)
{
    QList<JunitSuite> suites;
    QXmlStreamReader reader(xml);
    // readNextStartElement() returns false at an end tag as well as at the end, so atEnd()
    // decides. For a suite with one empty case it yields the suite, the case, then false at the
    // case's end tag, which the check below skips. Malformed XML also makes atEnd() true.
    while (reader.readNextStartElement() || !reader.atEnd()) {
        if (!reader.isStartElement())
            continue;
        const auto attributes = reader.attributes();
        if (reader.name() == u"testsuite") {
            suites.append({attributes.value(QLatin1String("name")).toString(),
                           attributes.value(QLatin1String("failures")).toInt(),
                           attributes.value(QLatin1String("skipped")).toInt(),
                           {}});
        } else if (reader.name() == u"testcase") {
            suites.last().cases.append({attributes.value(QLatin1String("name")).toString(),
                                        QStringLiteral("passed"),
                                        {},
                                        {}});
        } else if (reader.name() == u"failure" || reader.name() == u"error"
                   || reader.name() == u"skipped") {
            suites.last().cases.last().outcome = reader.name().toString();
            suites.last().cases.last().message
                = attributes.value(QLatin1String("message")).toString();
        } else if (reader.name() == u"system-out") {
            suites.last().cases.last().out = reader.readElementText();
        }
    }
    return suites;
}

// Here, not in the header, where SimLine is incomplete and unique_ptr could not delete it.
CliLineBench::CliLineBench() = default;

CliLineBench::~CliLineBench() = default;

void CliLineBench::init()
{
    m_sim = std::make_unique<SimLine>();
}

void CliLineBench::cleanup()
{
    m_sim.reset();
}

CliResult CliLineBench::run(QStringList arguments)
{
    if (!arguments.contains(QStringLiteral("--port")))
        arguments = QStringList{QStringLiteral("--port"), m_sim->portName()} + arguments;
    if (!arguments.contains(QStringLiteral("--settings"))) {
        const QString settings = m_dir.filePath(QStringLiteral("tester.ini"));
        // Append creates a missing file but keeps what an earlier run stored; WriteOnly alone
        // would truncate it.
        QFile(settings).open(QIODevice::WriteOnly | QIODevice::Append);
        arguments = QStringList{QStringLiteral("--settings"), settings} + arguments;
    }
    return runCli(arguments);
}

QString CliFolder::file(const QByteArray &content)
{
    return writeFormatFile(m_dir, content);
}

QString CliFolder::writeFile(const QString &name, const QByteArray &content)
{
    return writeFileIn(m_dir, name, content);
}

QString writeFileIn(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    QFile out(dir.filePath(name));
    // Comparing with the size catches a short write as well as -1. out closes on return, which
    // flushes the rest before the caller uses the path.
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(out.fileName()));
    return out.fileName();
}
