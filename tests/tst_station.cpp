#include "draw/StatusColours.h"
#include "forms/Station.h"
#include "forms/fMonitor.h"
#include "forms/fStation.h"
#include "plan/UnitReports.h"
#include "support/CliRun.h"
#include "support/Rig.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

// The window as a test station on a simulated labeller: the operator asked once, units scanned
// into the Unit field as a barcode scanner types them (the id, then Enter), the verdict's banner,
// the shift's counts, and the lock on everything that would change what goes to the printer.
class TestStation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scannedUnitGetsItsVerdict_data();
    void scannedUnitGetsItsVerdict();
    void readmesPlanRunsAtAStation();
    void aThousandUnitsLeaveAThousandReports();
    void nothingIsSentBeforeTheReportsFolderIsWritable();
    void theSettingsNameTheReportsFolder();
    void shiftCountsEveryUnitAndKeepsTheLastFailure();
    void stepLinesShowTimeAndOutcome();
    void unitFieldIsClearedAndFocusedForTheNext();
    void unitNotTestedIsNoFailure();
    void closingDuringARunStopsItFirst();
    void pulledCableDuringARunIsNotTheUnits();
    void lockedStationRefusesEveryChange();
    void lockedStationsMonitorCannotSend();
    void refusedPlanNamesEveryErrorAndOpensNoStation();
    void operatorIsAskedOnceAndCancelOpensNoStation();
    void verdictReachesAScreenReader();
};

namespace {

// COM 1 at 19200 baud, and where the reports go (relative: the test's own folder), as a station's
// administrator leaves the settings file.
const QByteArray kStationSetup("[Setup]\nPort=0\nBaud=0\n[Reports]\nStation=line 3/st4\n");
// What the plan's speed 60 puts on the line.
const QByteArray kSpeed60("\x02\x0fS60\x03");
const QString kPlan = QStringLiteral("# the label check\n"
                                     "status --expect ok\n"
                                     "expect answer-time --p95 1s\n"
                                     "speed 60\n");

QString writeFile(const Rig &rig, const QString &name, const QString &text)
{
    QString path = rig.dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The operator's dialog answered as a badge scanner would: the id, then Enter.
void scanOperator(ModalAnswerer &answerer, const QString &name)
{
    answerer.act([name](QWidget *dialog) {
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("txtOperator"));
        QTest::keyClicks(field, name);
        QTest::keyClick(field, Qt::Key_Return);
    });
}

QString reportsOf(const Rig &rig)
{
    return rig.dir.filePath(QStringLiteral("reports"));
}

Station *openStation(Rig &rig, const QString &plan = kPlan, const QString &reports = {})
{
    QString errors;
    const auto read = Station::readPlan(writeFile(rig, QStringLiteral("check.plan"), plan), errors);
    if (!read)
        qFatal("%s", qPrintable(errors));
    scanOperator(rig.answerer, QStringLiteral("op-7"));
    return Station::open(rig.window.get(), *read, reports.isEmpty() ? reportsOf(rig) : reports);
}

// The reports of the day at the station, by kind ("xml", "json", "log").
QStringList reportFiles(const Rig &rig, const QString &kind)
{
    QDir day(
        unitreports::dayFolder(reportsOf(rig), QStringLiteral("line 3/st4"), QDate::currentDate()));
    QStringList paths;
    for (const QString &name : day.entryList({QStringLiteral("*.") + kind}, QDir::Files))
        paths.append(day.filePath(name));
    return paths;
}

QString sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(
        QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

QLineEdit *unitField(const Rig &rig)
{
    return rig.control<QLineEdit>("txtUnit");
}

// The scanner: the unit's id typed into the focused field, then Enter; returns at the verdict.
void scan(const Rig &rig, const QString &unit)
{
    QTest::keyClicks(rig.window->focusWidget(), unit);
    QTest::keyClick(rig.window->focusWidget(), Qt::Key_Return);
}

} // namespace

void TestStation::scannedUnitGetsItsVerdict_data()
{
    QTest::addColumn<quint8>("printer");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("banner");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("failedLine"); // 0: none
    QTest::addColumn<QString>("reason");
    QTest::newRow("passing unit") << quint8(0x11) << 0 << QStringLiteral("PASS")
                                  << statusColours(printer::StatusClass::Ready).fill << 0
                                  << QStringLiteral("SN/0001: 3 steps passed in");
    QTest::newRow("out of labels")
        << quint8(0x19) << 0 << QStringLiteral("FAIL")
        << statusColours(printer::StatusClass::Fault).fill << 2
        << QStringLiteral("SN/0001: line 2, status --expect ok: expected ok, the printer says "
                          "Out of Labels");
    // A limit a busy machine's answers stay far within, and a printer far outside it.
    QTest::newRow("answers too slowly for the plan's limit")
        << quint8(0x11) << 1500 << QStringLiteral("FAIL")
        << statusColours(printer::StatusClass::Fault).fill << 3
        << QStringLiteral("SN/0001: line 3, expect answer-time --p95 1s: the printer answered "
                          "too slowly: p95");
}

// A unit scanned: its banner, and its reports read as a CI server reads them.
void TestStation::scannedUnitGetsItsVerdict()
{
    QFETCH(quint8, printer);
    QFETCH(int, delayMs);
    QFETCH(QString, banner);
    QFETCH(QColor, colour);
    QFETCH(int, failedLine);
    QFETCH(QString, reason);
    Rig rig(kStationSetup);
    rig.sim.setStatus(printer);
    rig.sim.setReplyDelayMs(delayMs);
    Station *station = openStation(rig);
    QVERIFY(station);
    scan(rig, QStringLiteral("SN/0001"));
    TfrmStation *panel = station->panel();
    QCOMPARE(panel->bannerText(), banner);
    QCOMPARE(panel->bannerColour(), colour);
    QVERIFY2(panel->bannerReason().startsWith(reason), qPrintable(panel->bannerReason()));
    // What the plan says goes to the printer, and nothing more: no speed after a failed step.
    QCOMPARE(rig.framesSeen().size(), failedLine == 0 ? 1 : 0);

    const QStringList xml = reportFiles(rig, QStringLiteral("xml"));
    QCOMPARE(xml.size(), 1);
    QVERIFY2(QFileInfo(xml.front()).fileName().startsWith(QStringLiteral("SN_0001-")),
             qPrintable(xml.front()));
    QCOMPARE(junitProblems(xml.front()), QString());
    const QJsonObject suite = readJunitFiles(xml).at(0).toObject();
    QCOMPARE(suite.value(QStringLiteral("name")).toString(), QStringLiteral("SN/0001"));
    QCOMPARE(suite.value(QStringLiteral("failures")).toInt(), failedLine == 0 ? 0 : 1);
    const QJsonObject tested = suite.value(QStringLiteral("properties")).toObject();
    const auto property = [&tested](const char *name) {
        return tested.value(QString::fromLatin1(name)).toString();
    };
    QCOMPARE(property("unit"), QStringLiteral("SN/0001"));
    QCOMPARE(property("operator"), QStringLiteral("op-7"));
    QCOMPARE(property("station"), QStringLiteral("line 3/st4"));
    QCOMPARE(property("port"), QStringLiteral("COM1"));
    QCOMPARE(property("version"), QStringLiteral(LABELLER_VERSION));
    QCOMPARE(property("planSha256"), sha256Of(rig.dir.filePath(QStringLiteral("check.plan"))));
    const QRegularExpression withOffset(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)"));
    QVERIFY2(withOffset.match(property("started")).hasMatch(), qPrintable(property("started")));
    QVERIFY2(withOffset.match(property("ended")).hasMatch(), qPrintable(property("ended")));
    const QJsonObject limit = suite.value(QStringLiteral("cases"))
                                  .toArray()
                                  .at(1)
                                  .toObject()
                                  .value(QStringLiteral("properties"))
                                  .toObject();
    if (failedLine != 2)
        QCOMPARE(limit.value(QStringLiteral("answer-time p95 outcome")).toString(),
                 failedLine == 3 ? QStringLiteral("failed") : QStringLiteral("passed"));

    QString stem = xml.front();
    stem.chop(4);
    QFile json(stem + QStringLiteral(".json"));
    QVERIFY(json.open(QIODevice::ReadOnly));
    const QJsonObject summary = QJsonDocument::fromJson(json.readAll()).object();
    QCOMPARE(summary.value(QStringLiteral("outcome")).toString(),
             failedLine == 0 ? QStringLiteral("passed") : QStringLiteral("failed"));
    QCOMPARE(
        summary.value(QStringLiteral("failure")).toObject().value(QStringLiteral("line")).toInt(),
        failedLine);
    // The record beside them is the unit's line, as a record reads back.
    QFile record(stem + QStringLiteral(".log"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    QVERIFY2(record.readLine().startsWith("# labeller-record"), qPrintable(record.fileName()));
    QVERIFY(record.size() > 200);
}

// The same id scanned a thousand times within seconds: a thousand reports, none overwritten.
void TestStation::aThousandUnitsLeaveAThousandReports()
{
    Rig rig(kStationSetup);
    rig.sim.setStatus(0x11);
    Station *station = openStation(rig, QStringLiteral("status --expect ok\n"));
    for (int unit = 0; unit < 1000; ++unit)
        scan(rig, QStringLiteral("SN-1"));
    QCOMPARE(station->panel()->counts().passed, 1000);
    for (const QString &kind :
         {QStringLiteral("xml"), QStringLiteral("json"), QStringLiteral("log")})
        QCOMPARE(reportFiles(rig, kind).size(), 1000);
}

// A folder that takes no file: the unit is not tested, and nothing of the plan is sent.
void TestStation::nothingIsSentBeforeTheReportsFolderIsWritable()
{
    Rig rig(kStationSetup);
    rig.sim.setStatus(0x11);
    const QString notAFolder = writeFile(rig, QStringLiteral("reports-file"), QStringLiteral("x"));
    Station *station = openStation(rig, kPlan, notAFolder);
    rig.sim.clearMessages();
    scan(rig, QStringLiteral("L-1"));
    QCOMPARE(station->panel()->bannerText(), QStringLiteral("NOT TESTED"));
    QVERIFY2(station->panel()->bannerReason().startsWith(
                 QStringLiteral("L-1: cannot write the reports in ")),
             qPrintable(station->panel()->bannerReason()));
    for (const SimLabeller::Message &message : rig.sim.messages())
        QCOMPARE(message.bytes, kEnq);
    QCOMPARE(station->panel()->counts().notTested, 1);
}

void TestStation::theSettingsNameTheReportsFolder()
{
    QTemporaryDir elsewhere;
    Rig rig(kStationSetup + "Folder=" + elsewhere.path().toUtf8() + '\n');
    rig.sim.setStatus(0x11);
    QString errors;
    const auto plan
        = Station::readPlan(writeFile(rig, QStringLiteral("check.plan"), kPlan), errors);
    scanOperator(rig.answerer, QStringLiteral("op-7"));
    Station *station = Station::open(rig.window.get(), *plan);
    QCOMPARE(station->reportsFolder(), elsewhere.path());
    QCOMPARE(station->stationName(), QStringLiteral("line 3/st4"));
    scan(rig, QStringLiteral("M-1"));
    const QDir day(unitreports::dayFolder(elsewhere.path(), QStringLiteral("line 3/st4"),
                                          QDate::currentDate()));
    QCOMPARE(day.entryList({QStringLiteral("M-1-*.xml")}, QDir::Files).size(), 1);
}

// The plan the README shows for labeller-cli run, as it is in examples/, at a station.
void TestStation::readmesPlanRunsAtAStation()
{
    Rig rig(kStationSetup);
    rig.sim.setStatus(0x11);
    QString errors;
    const auto plan
        = Station::readPlan(QStringLiteral(SOURCE_DIR "/examples/station4.plan"), errors);
    QVERIFY2(plan, qPrintable(errors));
    scanOperator(rig.answerer, QStringLiteral("op-7"));
    Station *station = Station::open(rig.window.get(), *plan);
    QVERIFY(station);
    scan(rig, QStringLiteral("SN-4"));
    QCOMPARE(station->panel()->stepCount(), 7);
    QCOMPARE(station->panel()->bannerText(), QStringLiteral("PASS"));
    const QByteArrayList frames = rig.framesSeen();
    QCOMPARE(frames.value(0), kSpeed60);
    QCOMPARE(frames.value(1),
             QByteArray("\x02\x0f"
                        "D250\x03"));
    // The format file's four frames, then the three labels.
    QCOMPARE(frames.size(), 2 + 4 + 3);
}

void TestStation::shiftCountsEveryUnitAndKeepsTheLastFailure()
{
    Rig rig(kStationSetup);
    Station *station = openStation(rig);
    TfrmStation *panel = station->panel();
    const QList<std::pair<QString, quint8>> units{{QStringLiteral("A1"), 0x11},
                                                  {QStringLiteral("A2"), 0x19},
                                                  {QStringLiteral("A3"), 0x11},
                                                  {QStringLiteral("A4"), 0x11}};
    for (const auto &[unit, status] : units) {
        rig.sim.setStatus(status);
        scan(rig, unit);
    }
    QCOMPARE(panel->counts().passed, 3);
    QCOMPARE(panel->counts().failed, 1);
    QCOMPARE(panel->counts().yield(), QStringLiteral("75.0%"));
    QCOMPARE(rig.control<QLabel>("lblCounts")->text(),
             QStringLiteral("Passed 3   Failed 1   Yield 75.0%"));
    // The failure stays in view after the passes that followed it.
    QCOMPARE(panel->bannerText(), QStringLiteral("PASS"));
    const QString lastFailure = rig.control<QLabel>("lblLastFailure")->text();
    QVERIFY2(lastFailure.contains(QStringLiteral("A2: line 2, status --expect ok")),
             qPrintable(lastFailure));
}

void TestStation::stepLinesShowTimeAndOutcome()
{
    Rig rig(kStationSetup);
    rig.sim.setStatus(0x19);
    Station *station = openStation(rig);
    TfrmStation *panel = station->panel();
    // Each step's line as it runs: looked at from the first wait for the printer's answer, the
    // first event loop that the scanner's keys lead to.
    QStringList whileRunning;
    QMetaObject::invokeMethod(
        panel, [&] { whileRunning = panel->stepLine(0); }, Qt::QueuedConnection);
    scan(rig, QStringLiteral("B7"));
    QCOMPARE(whileRunning.value(3), QStringLiteral("running"));
    QCOMPARE(panel->stepCount(), 3);
    const QStringList first = panel->stepLine(0);
    QCOMPARE(first.value(0), QStringLiteral("2"));
    QCOMPARE(first.value(1), QStringLiteral("status --expect ok"));
    QVERIFY2(first.value(2).endsWith(QStringLiteral(" s")), qPrintable(first.value(2)));
    QCOMPARE(first.value(3), QStringLiteral("FAILED: expected ok, the printer says Out of Labels"));
    const QStringList second = panel->stepLine(1);
    QCOMPARE(second.value(0), QStringLiteral("3"));
    QCOMPARE(second.value(2), QString());
    QCOMPARE(second.value(3), QStringLiteral("skipped: not run: an earlier step failed"));
}

void TestStation::unitFieldIsClearedAndFocusedForTheNext()
{
    Rig rig(kStationSetup);
    rig.sim.setStatus(0x11);
    Station *station = openStation(rig);
    QCOMPARE(rig.window->focusWidget(), unitField(rig));
    QSignalSpy scanned(station->panel(), &TfrmStation::unitScanned);
    // Enter on an empty field, or blanks only, is no unit.
    QTest::keyClick(unitField(rig), Qt::Key_Return);
    QTest::keyClicks(unitField(rig), QStringLiteral("   "));
    QTest::keyClick(unitField(rig), Qt::Key_Return);
    QCOMPARE(scanned.size(), 0);
    scan(rig, QStringLiteral("  C-1 "));
    QCOMPARE(scanned.size(), 1);
    QCOMPARE(scanned.front().front().toString(), QStringLiteral("C-1"));
    QCOMPARE(unitField(rig)->text(), QString());
    QCOMPARE(rig.window->focusWidget(), unitField(rig));
    QVERIFY(!unitField(rig)->isReadOnly());
    scan(rig, QStringLiteral("C-2"));
    QCOMPARE(scanned.size(), 2);
    QCOMPARE(station->panel()->counts().passed, 2);
}

// A port that does not open says nothing of the unit: NOT TESTED, in neither count, and nothing
// shown as run.
void TestStation::unitNotTestedIsNoFailure()
{
    Rig rig(QByteArray("[Setup]\nPort=3\nBaud=0\n[Ports]\nCOM4=/nonexistent/tty\n"));
    Station *station = openStation(rig);
    TfrmStation *panel = station->panel();
    QCOMPARE(panel->bannerText(), QStringLiteral("READY"));
    QVERIFY2(panel->bannerReason().startsWith(QStringLiteral("Not connected: ")),
             qPrintable(panel->bannerReason()));
    scan(rig, QStringLiteral("H-1"));
    QCOMPARE(panel->bannerText(), QStringLiteral("NOT TESTED"));
    QCOMPARE(panel->bannerColour(), statusColours(printer::StatusClass::Waiting).fill);
    QCOMPARE(panel->counts().notTested, 1);
    QCOMPARE(panel->counts().passed + panel->counts().failed, 0);
    QCOMPARE(panel->counts().yield(), QStringLiteral("-"));
    QCOMPARE(panel->stepLine(0).value(3).left(9), QStringLiteral("not run: "));
    QCOMPARE(panel->stepLine(0).value(2), QString());
}

// The close box during a unit's run: the run stops at once, the unit is not tested, and then the
// window closes; nothing waits for the printer's time-outs.
void TestStation::closingDuringARunStopsItFirst()
{
    Rig rig(kStationSetup);
    rig.sim.setStatus(0x11);
    Station *station = openStation(rig);
    rig.sim.setSilent(true);
    bool closedAtOnce = true;
    QMetaObject::invokeMethod(
        rig.window.get(), [&] { closedAtOnce = rig.window->close(); }, Qt::QueuedConnection);
    scan(rig, QStringLiteral("J-1"));
    QVERIFY(!closedAtOnce);
    QCOMPARE(station->panel()->bannerText(), QStringLiteral("NOT TESTED"));
    QVERIFY2(station->panel()->bannerReason().contains(QStringLiteral("interrupt")),
             qPrintable(station->panel()->bannerReason()));
    QVERIFY(!rig.window->isVisible());
}

// The cable pulled while the first step waits for its answer: the unit is not tested, and the
// station stays locked while the window waits for the device to come back.
void TestStation::pulledCableDuringARunIsNotTheUnits()
{
    Rig rig(kStationSetup);
    rig.sim.setStatus(0x11);
    Station *station = openStation(rig);
    rig.sim.setSilent(true);
    QMetaObject::invokeMethod(
        rig.window.get(), [&] { rig.sim.hangUp(); }, Qt::QueuedConnection);
    scan(rig, QStringLiteral("K-1"));
    TfrmStation *panel = station->panel();
    QCOMPARE(panel->bannerText(), QStringLiteral("NOT TESTED"));
    QCOMPARE(panel->counts().failed, 0);
    QCOMPARE(panel->stepLine(1).value(3), QStringLiteral("skipped: not run: the port was lost"));
    QVERIFY(!rig.window->session()->isOpen());
    for (const char *name : {"cboPort", "cboBaud", "btnConnect", "txtSkip", "btnSetSpeed"})
        QVERIFY2(!rig.usable(name), name);
}

void TestStation::lockedStationRefusesEveryChange()
{
    Rig rig("[Setup]\nPort=0\nBaud=0\nSpeed=2\nSkip=120\nFormatFile=ship.dwn\n");
    rig.sim.setStatus(0x11);
    Station *station = openStation(rig);
    QVERIFY(station);
    QVERIFY(rig.window->session()->isOpen());
    const char *const locked[] = {"cboBaud",      "cboPort",     "btnConnect",    "btnDisconnect",
                                  "txtFormat",    "btnFiles",    "btnSendFormat", "btnPrintSingle",
                                  "btnAutoPrint", "btnStopAuto", "cboSpeed",      "btnSetSpeed",
                                  "txtSkip",      "Button1",     "btnPorts",      "btnStation"};
    for (const char *name : locked)
        QVERIFY2(!rig.usable(name), name);
    // The keyboard: Tab and Backtab go round the window and never land on a locked control.
    QSet<QWidget *> reached;
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(rig.window->focusWidget(), key);
            reached.insert(rig.window->focusWidget());
        }
    }
    for (const char *name : locked)
        QVERIFY2(!reached.contains(rig.control<QWidget>(name)), name);
    QVERIFY(reached.contains(unitField(rig)));
    // Keys sent straight at the locked controls change nothing.
    QTest::keyClick(rig.list("cboPort"), Qt::Key_Down);
    QTest::keyClick(rig.list("cboBaud"), Qt::Key_Down);
    QTest::keyClick(rig.list("cboSpeed"), Qt::Key_Down);
    QTest::keyClicks(rig.control<QLineEdit>("txtSkip"), QStringLiteral("9"));
    QTest::keyClicks(rig.control<QLineEdit>("txtFormat"), QStringLiteral("x"));
    for (const char *button : {"btnSetSpeed", "Button1", "btnPrintSingle", "btnSendFormat"})
        QTest::mouseClick(rig.button(button), Qt::LeftButton);
    QCOMPARE(rig.list("cboPort")->currentIndex(), 0);
    QCOMPARE(rig.list("cboBaud")->currentIndex(), 0);
    QCOMPARE(rig.list("cboSpeed")->currentIndex(), 2);
    QCOMPARE(rig.control<QLineEdit>("txtSkip")->text(), QStringLiteral("120"));
    QCOMPARE(rig.control<QLineEdit>("txtFormat")->text(), QStringLiteral("ship.dwn"));
    // A reconnection after a pulled cable leaves it locked.
    rig.window->session()->close();
    rig.window->openChosenPort();
    for (const char *name : locked)
        QVERIFY2(!rig.usable(name), name);
    QTest::mouseClick(unitField(rig), Qt::LeftButton);
    QCOMPARE(rig.window->focusWidget(), unitField(rig));
    scan(rig, QStringLiteral("D-1"));
    QVERIFY2(station->panel()->bannerText() == QStringLiteral("PASS"),
             qPrintable(station->panel()->bannerText() + u' ' + station->panel()->bannerReason()));
    // Nothing reached the printer but the plan's status and speed.
    QCOMPARE(rig.framesSeen(), QByteArrayList{kSpeed60});
}

void TestStation::lockedStationsMonitorCannotSend()
{
    Rig rig(kStationSetup);
    rig.sim.setStatus(0x11);
    QVERIFY(openStation(rig));
    // Ctrl+L still shows the line; its Send is gone, with the field that would feed it.
    rig.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.window.get()));
    QTest::keyClick(rig.window.get(), Qt::Key_L, Qt::ControlModifier);
    TfrmMonitor *monitor = rig.window->monitor();
    QVERIFY(monitor);
    auto *raw = monitor->findChild<QLineEdit *>(QStringLiteral("edtRaw"));
    auto *send = monitor->findChild<QPushButton *>(QStringLiteral("btnSendRaw"));
    QVERIFY(!raw->isVisible() && !raw->isEnabled());
    raw->setFocus();
    QVERIFY(!raw->hasFocus());
    QVERIFY(!send->isVisible() && !send->isEnabled());
    // Nor can a recording of the operator's take the place of the unit's record.
    auto *record = monitor->findChild<QPushButton *>(QStringLiteral("btnRecord"));
    QVERIFY(!record->isVisible() && !record->isEnabled());
    QTest::keyClicks(raw, QStringLiteral("02 41 03"));
    QTest::keyClick(raw, Qt::Key_Return);
    QTest::mouseClick(send, Qt::LeftButton);
    scan(rig, QStringLiteral("E-1"));
    QCOMPARE(rig.framesSeen(), QByteArrayList{kSpeed60});
}

void TestStation::refusedPlanNamesEveryErrorAndOpensNoStation()
{
    Rig rig(kStationSetup);
    const QString path = writeFile(rig, QStringLiteral("bad.plan"),
                                   QStringLiteral("status\nspeed 65\nfly away\nsend none.dwn\n"));
    // From the window: Station... asks for the plan, then says everything that is wrong with it.
    rig.answerer.act([path](QWidget *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        QVERIFY(files);
        files->selectFile(path);
        static_cast<QDialog *>(files)->accept();
    });
    rig.answerer.press(QMessageBox::Ok);
    QTest::mouseClick(rig.control<QToolButton>("btnStation"), Qt::LeftButton);
    // The file dialog, then the one box.
    QCOMPARE(rig.answerer.boxes().size(), 2);
    const QString text = rig.answerer.boxes().back().text;
    for (const QString &line : {QStringLiteral("bad.plan:2:"), QStringLiteral("bad.plan:3:")})
        QVERIFY2(text.contains(line), qPrintable(text));
    QVERIFY(!rig.window->findChild<Station *>());
    QVERIFY(rig.usable("cboPort"));
    QVERIFY(rig.usable("btnStation"));
}

void TestStation::operatorIsAskedOnceAndCancelOpensNoStation()
{
    Rig rig(kStationSetup);
    QString errors;
    const auto plan
        = Station::readPlan(writeFile(rig, QStringLiteral("check.plan"), kPlan), errors);
    QVERIFY(plan);
    rig.answerer.act([](QWidget *dialog) {
        // OK waits for a name: Enter on an empty field is no operator.
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("txtOperator"));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(dialog->isVisible());
        QTest::keyClick(field, Qt::Key_Escape);
    });
    QVERIFY(!Station::open(rig.window.get(), *plan));
    QVERIFY(rig.usable("cboPort"));
    scanOperator(rig.answerer, QStringLiteral("  Ann Lee "));
    Station *station = Station::open(rig.window.get(), *plan);
    QVERIFY(station);
    QCOMPARE(station->operatorName(), QStringLiteral("Ann Lee"));
    rig.sim.setStatus(0x11);
    // Each unit after the first goes on without asking: a box nobody expected fails the test.
    scan(rig, QStringLiteral("F-1"));
    scan(rig, QStringLiteral("F-2"));
    QCOMPARE(station->panel()->counts().passed, 2);
}

void TestStation::verdictReachesAScreenReader()
{
    Rig rig(kStationSetup);
    rig.sim.setStatus(0x19);
    Station *station = openStation(rig);
    scan(rig, QStringLiteral("G-1"));
    QWidget *banner = rig.control<QWidget>("pnlVerdict");
    QCOMPARE(banner->accessibleName(), QStringLiteral("FAIL"));
    QCOMPARE(banner->accessibleDescription(), station->panel()->bannerReason());
    QVERIFY(!rig.control<QLabel>("lblVerdictIcon")->pixmap().isNull());
}

QTEST_MAIN(TestStation)
#include "tst_station.moc"
