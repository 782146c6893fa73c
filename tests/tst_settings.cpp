/*
 * Opens the real window on a settings file, changes its controls, closes it and looks at what the
 * file holds. Showing the window fills the controls from the file and closing it writes them back,
 * so a choice has to survive both steps. The tests share no state: each makes its own Rig or, for
 * a new file, its own folder and window. The last one takes write permission away before the
 * close.
 */
#include "support/ModalAnswerer.h"
#include "support/Rig.h"
#include "support/Wire.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

// The operator's choices carried from one run to the next through the settings file.
class TestSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showReadsTheFile_data();
    void showReadsTheFile();
    void closeWritesEveryChoiceToANewFile();
    void nothingChosenRoundTrips();
    void portMappingSurvivesSaves();
    void codePageFileSurvivesASave();
    void lineBreaksNeverReachTheFile_data();
    void lineBreaksNeverReachTheFile();
    void closeWritesWhereTheFileIsWritable_data();
    void closeWritesWhereTheFileIsWritable();

private:
    // Opened without text mode, so line ends come back just as the file has them.
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void write(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write a fixture");
        file.write(content);
    }
};

void TestSettings::showReadsTheFile_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("speed");
    QTest::addColumn<QString>("skip");

    // With nothing in the file the port and the baud rate fall back to index 0 and the skip
    // distance to 250, but no speed is selected.
    QTest::newRow("first run") << QByteArray() << 0 << 0 << "" << -1 << "250";
    QTest::newRow("all set") << QByteArray(
        "[Setup]\nPort=2\nBaud=1\nFormatFile=C:\\Labels\\ship.dwn\nSpeed=4\nSkip=120\n")
                             << 2 << 1 << "C:\\Labels\\ship.dwn" << 4 << "120";
    // A number outside the list selects nothing, unlike a missing key, which selects index 0.
    QTest::newRow("port 9 selects nothing")
        << QByteArray("[Setup]\nPort=9\n") << -1 << 0 << "" << -1 << "250";
    QTest::newRow("port -1 selects nothing")
        << QByteArray("[Setup]\nPort=-1\n") << -1 << 0 << "" << -1 << "250";
    QTest::newRow("baud of letters: 19200")
        << QByteArray("[Setup]\nBaud=fast\n") << 0 << 0 << "" << -1 << "250";
    // Both hex forms are read, so $1 here and 0x1 below give index 1, which is 9600.
    QTest::newRow("baud $1: 9600")
        << QByteArray("[Setup]\nBaud=$1\n") << 0 << 1 << "" << -1 << "250";
    QTest::newRow("baud 0x1: 9600")
        << QByteArray("[Setup]\nBaud=0x1\n") << 0 << 1 << "" << -1 << "250";
    QTest::newRow("speed 5 selects nothing")
        << QByteArray("[Setup]\nSpeed=5\n") << 0 << 0 << "" << -1 << "250";
    // A key with nothing after it isn't a missing key, so the default of 250 is not used.
    QTest::newRow("empty skip stays empty")
        << QByteArray("[Setup]\nSkip=\n") << 0 << 0 << "" << -1 << "";
}

void TestSettings::showReadsTheFile()
{
    QFETCH(QByteArray, setup);
    QFETCH(int, port);
    QFETCH(int, baud);
    QFETCH(QString, format);
    QFETCH(int, speed);
    QFETCH(QString, skip);
    Rig rig(setup);
    QCOMPARE(rig.list("cboPort")->currentIndex(), port);
    QCOMPARE(rig.list("cboBaud")->currentIndex(), baud);
    QCOMPARE(rig.control<QLineEdit>("txtFormat")->text(), format);
    QCOMPARE(rig.list("cboSpeed")->currentIndex(), speed);
    QCOMPARE(rig.control<QLineEdit>("txtSkip")->text(), skip);
}

void TestSettings::closeWritesEveryChoiceToANewFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tester.ini"));
    {
        // The inner scope destroys the window before the file is read.
        TfrmMain window(path);
        window.show();
        window.findChild<QComboBox *>(QStringLiteral("cboPort"))->setCurrentIndex(2);
        window.findChild<QComboBox *>(QStringLiteral("cboBaud"))->setCurrentIndex(1);
        window.findChild<QComboBox *>(QStringLiteral("cboSpeed"))->setCurrentIndex(2);
        window.findChild<QLineEdit *>(QStringLiteral("txtFormat"))
            ->setText(QStringLiteral("C:\\Labels\\ship.dwn"));
        QVERIFY(window.close());
    }
    // The skip distance was never touched, yet its default of 250 is written too. Port, Baud and
    // FormatFile come first, then the printer's settings.
    QCOMPARE(read(path),
             QByteArray("[Setup]\nPort=2\nBaud=1\nFormatFile=C:\\Labels\\ship.dwn\n")
                 + printerSettingLines({{"Skip", "250"}, {"Speed", "2"}}));
}

void TestSettings::nothingChosenRoundTrips()
{
    Rig rig("[Setup]\nSpeed=1\n");
    rig.list("cboSpeed")->setCurrentIndex(-1);
    // An empty choice must be written out as -1: without the key, the port would come back as
    // index 0.
    rig.list("cboPort")->setCurrentIndex(-1);
    rig.closeWindow();
    const QByteArray saved = read(rig.iniPath());
    QVERIFY2(saved.contains("\nSpeed=-1\n") && saved.contains("\nPort=-1\n"), saved);

    rig.openWindow();
    QCOMPARE(rig.list("cboSpeed")->currentIndex(), -1);
    QCOMPARE(rig.list("cboPort")->currentIndex(), -1);
}

void TestSettings::portMappingSurvivesSaves()
{
    Rig rig("; bench 3\r\n[Setup]\r\nSkip=180\r\n");
    const QByteArray before = read(rig.iniPath());
    // Whatever the Rig puts ahead of the given text is kept here, to be compared after the saves.
    const QByteArray ports = before.left(before.indexOf("; bench 3"));
    for (int run = 0; run < 5; ++run) {
        // The index goes 4, 3, 2, 1, 0, so every close has a port to save and the last leaves the
        // first port selected.
        rig.list("cboPort")->setCurrentIndex(4 - run);
        rig.closeWindow();
        rig.openWindow();
    }
    const QByteArray after = read(rig.iniPath());
    // The comment, the line ends and the unchanged Skip stay in place, and new keys may only come
    // after them.
    QVERIFY2(after.startsWith(ports + "; bench 3\r\n[Setup]\r\nSkip=180\r\n"), after);
    QCOMPARE(rig.list("cboPort")->currentIndex(), 0);
    QVERIFY(rig.connectPort()); // COM 1 still goes where the operator mapped it
}

// A file from a Windows program, in its code page rather than UTF-8.
void TestSettings::codePageFileSurvivesASave()
{
    // An E9 byte followed by a t isn't valid UTF-8, so the reader has to fall back on the code
    // page, where it is an e with an acute accent.
    const QByteArray line("FormatFile=C:\\Labels\\\xE9t\xE9.dwn\r\n");
    Rig rig("[Setup]\r\n" + line);
    QCOMPARE(rig.control<QLineEdit>("txtFormat")->text(),
             QStringLiteral("C:\\Labels\\\u00E9t\u00E9.dwn"));
    rig.closeWindow();
    const QByteArray saved = read(rig.iniPath());
    // The path goes back as the same single bytes; in UTF-8 each E9 would have become C3 A9.
    QVERIFY2(saved.contains("\r\n" + line), saved);
}

void TestSettings::lineBreaksNeverReachTheFile_data()
{
    QTest::addColumn<QByteArray>("box");
    QTest::addColumn<bool>("pasted");
    QTest::newRow("format path, set") << QByteArray("txtFormat") << false;
    QTest::newRow("format path, pasted") << QByteArray("txtFormat") << true;
    QTest::newRow("skip distance, set") << QByteArray("txtSkip") << false;
    QTest::newRow("skip distance, pasted") << QByteArray("txtSkip") << true;
}

// A line break in a box would end its line in the file and start a key of its own there.
void TestSettings::lineBreaksNeverReachTheFile()
{
    QFETCH(QByteArray, box);
    QFETCH(bool, pasted);
    Rig rig("[Setup]\nSpeed=1\n");
    auto *edit = rig.control<QLineEdit>(box.constData());
    if (pasted) {
        edit->setText(QStringLiteral("/tmp/y4"));
        // The cursor goes between y and 4. Without its line breaks the pasted text is the 6
        // characters of Speed=, so the cursor ends at 6 + 6 = 12, one before the end.
        edit->setCursorPosition(6);
        QGuiApplication::clipboard()->setText(QStringLiteral("\nSpeed=\r\n"));
        edit->paste();
        QCOMPARE(edit->cursorPosition(), 12); // still right after what was pasted
    } else {
        edit->setText(QStringLiteral("/tmp/y\nSpeed=4\r\n"));
    }
    QCOMPARE(edit->text(), QStringLiteral("/tmp/ySpeed=4"));
    rig.closeWindow();
    QVERIFY(rig.answerer.boxes().isEmpty());

    rig.openWindow();
    // Had the break reached the file, Speed=4 would stand there as a line of its own; the file's
    // entry 1 must still be the one selected.
    QCOMPARE(rig.list("cboSpeed")->currentIndex(), 1);
    QCOMPARE(rig.control<QLineEdit>(box.constData())->text(), QStringLiteral("/tmp/ySpeed=4"));
}

void TestSettings::closeWritesWhereTheFileIsWritable_data()
{
    QTest::addColumn<bool>("fileLocked"); // else the folder
    QTest::newRow("read-only file: reported, and the window still closes") << true;
    QTest::newRow("writable file in a read-only folder: written") << false;
}

void TestSettings::closeWritesWhereTheFileIsWritable()
{
    QFETCH(bool, fileLocked);
    Rig rig("[Setup]\nPort=0\n");
    const QByteArray before = read(rig.iniPath());
    rig.control<QLineEdit>("txtSkip")->setText(QStringLiteral("99"));
    QVERIFY(rig.connectPort());
    const QString locked = fileLocked ? rig.iniPath() : rig.dir.path();
    const auto permissions = QFile::permissions(locked);
    // The execute bit stays, since without it nothing in the folder could be reached.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadUser | QFile::ExeOwner);
    // Runs however the test is left, failed checks included, and before the Rig is destroyed,
    // since it is declared later. The Rig's folder can then be removed.
    const auto unlock = qScopeGuard([&] { QFile::setPermissions(locked, permissions); });
    if (fileLocked)
        rig.answerer.press(QMessageBox::Ok);
    QVERIFY(rig.window->close());
    QVERIFY(!rig.window->isVisible());

    // The file has to be written in place: putting a new one in its stead would need write
    // permission on the folder.
    if (!fileLocked) {
        QVERIFY(rig.answerer.boxes().isEmpty());
        const QByteArray saved = read(rig.iniPath());
        QVERIFY2(saved.contains("\nSkip=99\n"), saved);
        return;
    }
    // The failed save is reported once, and the old content stays whole.
    QCOMPARE(rig.answerer.boxes().size(), 1);
    QCOMPARE(rig.answerer.boxes().front().icon, QMessageBox::Critical);
    QCOMPARE(rig.answerer.boxes().front().text,
             QStringLiteral("Unable to write to ") + QFileInfo(rig.iniPath()).absoluteFilePath());
    QCOMPARE(read(rig.iniPath()), before);
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
