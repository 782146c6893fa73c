#include "support/Wire.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// A signal mask of a running process from /proc: "SigBlk" (blocked), "SigIgn" (ignored) or
// "SigCgt" (caught).
quint64 signalMask(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().toULongLong(nullptr, 16);
    }
    return 0;
}

constexpr quint64 bit(int signal)
{
    return quint64(1) << (signal - 1);
}

// Whether the process handles the signal itself, by a handler or by reading it while blocked.
bool takenOver(qint64 pid, int signal)
{
    return (signalMask(pid, "SigBlk") | signalMask(pid, "SigCgt")) & bit(signal);
}

} // namespace

// The program as a process: ended the way a terminal or a session ends it.
class TestApp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void terminationSignalClosesTheWindow_data();
    void terminationSignalClosesTheWindow();
    void fileSizeLimitFailsTheWriteInstead();
    void versionNeedsNoDisplay();
    void helpNeedsNoDisplay();
    void unsafeBoardIsRefusedWithoutADisplay_data();
    void unsafeBoardIsRefusedWithoutADisplay();
    void damagedRecordIsRefusedWithoutADisplay();
    void refusedPlanOpensNoStation();
    void unknownArgumentIsAUsageError_data();
    void unknownArgumentIsAUsageError();
};

namespace {

// The environment of a shell, a package script or a CI job: no display of any kind.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return environment;
}

// Writes CONTENT to the file NAME in DIR; its path.
QString writtenFile(const QTemporaryDir &dir, const char *name, const QByteArray &content)
{
    QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The tester run without a display, as a shell would: its exit code (-1 when it did not end)
// and what it said on standard error.
std::pair<int, QString> runWithoutDisplay(const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(QStringLiteral(LABELLER_TESTER), arguments);
    if (!process.waitForFinished(10'000))
        return {-1, QStringLiteral("did not end")};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

// Under a file-size limit (ulimit -f), a write past it must fail with the reason the tester then
// shows ("File too large"), not end the tester by its signal before its settings are written:
// the tester ignores the signal, whatever disposition it was started with.
void TestApp::fileSizeLimitFailsTheWriteInstead()
{
    QTemporaryDir dir;
    const QString tester = dir.filePath(QStringLiteral("labeller-tester"));
    QVERIFY(QFile::copy(QStringLiteral(LABELLER_TESTER), tester));
    QProcess process;
    process.setProgram(tester);
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(variables);
    process.setChildProcessModifier([] {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 16;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    process.start();
    QVERIFY(process.waitForStarted());
    const qint64 pid = process.processId();
    QVERIFY2(QTest::qWaitFor([&] { return takenOver(pid, SIGTERM); }),
             "the tester never took the signal over");
    QVERIFY(signalMask(pid, "SigIgn") & bit(SIGXFSZ));
    ::kill(pid_t(pid), SIGKILL);
    QVERIFY(process.waitForFinished());
}

// For a shell or a package script: the version and the settings file, no window, no display.
void TestApp::versionNeedsNoDisplay()
{
    QTemporaryDir dir;
    const QString tester = dir.filePath(QStringLiteral("labeller-tester"));
    QVERIFY(QFile::copy(QStringLiteral(LABELLER_TESTER), tester));
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(tester, {QStringLiteral("--version")});
    QVERIFY(process.waitForFinished(10'000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
             QStringLiteral("labeller-tester %1\nsettings: %2\n")
                 .arg(QStringLiteral(LABELLER_VERSION),
                      dir.filePath(QStringLiteral("labeller-tester.ini"))));
}

// Asked for its options, it says them and opens no window: without a display it would fail, so
// a zero exit is the proof. The manual page names each option it prints.
void TestApp::helpNeedsNoDisplay()
{
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(QStringLiteral(LABELLER_TESTER), {QStringLiteral("--help")});
    QVERIFY(process.waitForFinished(10'000));
    QCOMPARE(process.exitCode(), 0);
    const QString help = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(help.startsWith(QStringLiteral("Usage: labeller-tester")), qPrintable(help));
    QFile manual(QStringLiteral(SOURCE_DIR "/dist/man/labeller-tester.1"));
    QVERIFY(manual.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(manual.readAll()).remove(u'\\');
    for (const QString &option :
         {QStringLiteral("--open"), QStringLiteral("--station"), QStringLiteral("--board"),
          QStringLiteral("--version"), QStringLiteral("--help")}) {
        QVERIFY2(help.contains(option), qPrintable(option));
        QVERIFY2(page.contains(option), qPrintable(option));
    }
}

// A record --open cannot show is refused from the shell that asked, with the line that is wrong,
// before any window: without a display, a window would end it otherwise.
void TestApp::damagedRecordIsRefusedWithoutADisplay()
{
    QTemporaryDir dir;
    const QString path
        = writtenFile(dir, "line.log", "# labeller-record 1\tprogram=labeller-cli\n");
    const auto [code, error] = runWithoutDisplay({QStringLiteral("--open"), path});
    QCOMPARE(code, 2);
    QVERIFY2(error.startsWith(QStringLiteral("labeller-tester: %1:1: expected ").arg(path)),
             qPrintable(error));
}

// So is a board whose broker cannot be reached safely: before any window, in words.
void TestApp::unsafeBoardIsRefusedWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    QTest::newRow("not an address")
        << QStringList{"--board", "http://broker/line"} << "labeller-tester: ";
    QTest::newRow("credentials others read")
        << QStringList{"--board", "mqtts://broker/line", "--publish-credentials", "CREDENTIALS"}
        << "can be read or written by others than its owner";
}

void TestApp::unsafeBoardIsRefusedWithoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString credentials = writtenFile(dir, "board.credentials", "user u\npassword p\n");
    QFile(credentials).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    arguments.replaceInStrings(QStringLiteral("CREDENTIALS"), credentials);
    const auto [code, error] = runWithoutDisplay(arguments);
    QCOMPARE(code, 2);
    QVERIFY2(error.startsWith(u"labeller-tester: ") && error.contains(said), qPrintable(error));
    QVERIFY2(!error.contains(u"could not connect to display"), qPrintable(error));
}

// So is a station's plan that cannot be run, with every line that is wrong.
void TestApp::refusedPlanOpensNoStation()
{
    QTemporaryDir dir;
    const QString path
        = writtenFile(dir, "check.plan", "status --expect ok\nspeed 65\nfly\nsend none.dwn\n");
    const auto [code, said] = runWithoutDisplay({QStringLiteral("--station"), path});
    QCOMPARE(code, 2);
    const QStringList error = said.split(u'\n');
    QCOMPARE(error.value(0), QStringLiteral("labeller-tester: the plan cannot be run"));
    for (int line : {2, 3})
        QVERIFY2(error.value(line - 1).startsWith(QStringLiteral("%1:%2: ").arg(path).arg(line)),
                 qPrintable(error.join(u'\n')));
}

void TestApp::unknownArgumentIsAUsageError_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said"); // after "labeller-tester: "

    QTest::newRow("a file without --open")
        << QStringList{QStringLiteral("line.log")}
        << QStringLiteral("line.log: unexpected argument (a record is shown with --open FILE)");
    QTest::newRow("an unknown option")
        << QStringList{QStringLiteral("--record")} << QStringLiteral("unknown option --record");
    QTest::newRow("an unknown short option")
        << QStringList{QStringLiteral("-x")} << QStringLiteral("unknown option -x");
    // Qt takes its own options, and what is left is still looked at.
    QTest::newRow("after one of Qt's options")
        << QStringList{QStringLiteral("-style"), QStringLiteral("Fusion"), QStringLiteral("--opne"),
                       QStringLiteral("line.log")}
        << QStringLiteral("unknown option --opne");
    QTest::newRow("after --open FILE")
        << QStringList{QStringLiteral("--open"), QStringLiteral("RECORD"), QStringLiteral("spare")}
        << QStringLiteral("spare: unexpected argument (a record is shown with --open FILE)");
    QTest::newRow("--reports without a station")
        << QStringList{QStringLiteral("--reports"), QStringLiteral("reports")}
        << QStringLiteral("--reports is a station's: give --station PLAN too");
}

// A word the tester does not take ends it with the usage, rather than a window that quietly
// shows something else than what was asked for.
void TestApp::unknownArgumentIsAUsageError()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    QTemporaryDir dir;
    // A record that reads, for the rows that give one: its own reading is not what is refused.
    const QString record = dir.filePath(QStringLiteral("line.log"));
    {
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# labeller-record 1\tprogram=labeller-cli\tversion=0.1\twriter=labeller-cli\t"
                   "start=2026-12-16T21:31:20.137+01:00\tdevice=-\tbaud=-\n");
    }
    arguments.replaceInStrings(QStringLiteral("RECORD"), record);
    QProcess process;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Qt's word about a missing one would come first.
    variables.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    process.setProcessEnvironment(variables);
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral(LABELLER_TESTER), arguments);
    QVERIFY(process.waitForFinished(10'000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    const QStringList error = QString::fromUtf8(process.readAllStandardError()).split(u'\n');
    QCOMPARE(error.value(0), QStringLiteral("labeller-tester: ") + said);
    QVERIFY2(error.value(1).startsWith(QStringLiteral("Usage: labeller-tester [--open FILE]")),
             qPrintable(error.join(u'\n')));
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
}

void TestApp::terminationSignalClosesTheWindow_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("interruptIgnored"); // by whoever starts the tester
    QTest::addColumn<QStringList>("environment"); // NAME=VALUE

    // The README's ways of starting the tester, read from it now, each ended as Ctrl+C would.
    QFile readme(QStringLiteral(SOURCE_DIR "/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(readme.readAll()).split(u'\n');
    bool inShell = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(QStringLiteral("```")))
            inShell = !inShell && lines.at(i) == u"```sh";
        if (!inShell)
            continue;
        QStringList words
            = QProcess::splitCommand(lines.at(i).section(QStringLiteral("  #"), 0, 0));
        QStringList environment;
        while (!words.isEmpty() && words.front().contains(u'='))
            environment.append(words.takeFirst());
        if (words.size() == 1 && words.front().endsWith(QStringLiteral("/labeller-tester")))
            QTest::newRow(qPrintable(QStringLiteral("README.md:%1").arg(i + 1)))
                << int(SIGINT) << false << environment;
    }

    QTest::newRow("interrupt (Ctrl+C)") << int(SIGINT) << false << QStringList{};
    QTest::newRow("terminate") << int(SIGTERM) << false << QStringList{};
    QTest::newRow("hang-up (its terminal or SSH session closed)")
        << int(SIGHUP) << false << QStringList{};
    QTest::newRow("terminate, interrupt ignored from the start")
        << int(SIGTERM) << true << QStringList{};
}

void TestApp::terminationSignalClosesTheWindow()
{
    QFETCH(int, signal);
    QFETCH(bool, interruptIgnored);
    QFETCH(QStringList, environment);
    // The settings file sits beside the executable: a copy of it has a file of its own.
    QTemporaryDir dir;
    const QString tester = dir.filePath(QStringLiteral("labeller-tester"));
    QVERIFY(QFile::copy(QStringLiteral(LABELLER_TESTER), tester));
    const QString ini = dir.filePath(QStringLiteral("labeller-tester.ini"));
    {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Setup]\nFormatFile=ship.dwn\n");
    }

    QProcess process;
    process.setProgram(tester);
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const QString &variable : std::as_const(environment))
        variables.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    process.setProcessEnvironment(variables);
    if (interruptIgnored)
        process.setChildProcessModifier([] { std::signal(SIGINT, SIG_IGN); });
    process.start();
    QVERIFY(process.waitForStarted());
    const qint64 pid = process.processId();
    QVERIFY2(QTest::qWaitFor([&] { return takenOver(pid, signal); }),
             "the tester never took the signal over");
    if (interruptIgnored) {
        QVERIFY(!takenOver(pid, SIGINT));
        QVERIFY(signalMask(pid, "SigIgn") & bit(SIGINT));
    }
    ::kill(pid_t(pid), signal);
    QVERIFY(process.waitForFinished());

    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QFile file(ini);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(),
             QByteArray("[Setup]\nFormatFile=ship.dwn\nPort=0\nBaud=0\n")
                 + printerSettingLines({}));
}

QTEST_APPLESS_MAIN(TestApp)
#include "tst_app.moc"
