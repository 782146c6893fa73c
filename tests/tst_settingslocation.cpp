/*
 * Checks, in a real folder tree, whether the settings file is the one beside the program or the
 * user's own. Each row sets up files and write permissions, builds a SettingsLocation and compares
 * its path and where it reads. Then one value is written, and the start of the resulting file
 * shows what the value was added to. The reading check has to come before the write, which can
 * create the user's file.
 */
#include "settings/IniFile.h"
#include "settings/SettingsLocation.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The two texts differ from the first byte, so the start of a written file tells which of them it
// came from.
const QByteArray kSiteDefault("; the bench's defaults\r\n[Setup]\r\nSkip=300\r\n");
const QByteArray kUsers("[Setup]\nSkip=120\n");

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Where the settings file is, through the real file system: as root too, whom the system lets
// write anything but the writer holds to the write bits, and as an ordinary user (CTest runs it
// so too when it is root itself).
class TestSettingsLocation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileBesideTheProgramOrTheUsersOwn_data();
    void fileBesideTheProgramOrTheUsersOwn();
};

void TestSettingsLocation::fileBesideTheProgramOrTheUsersOwn_data()
{
    QTest::addColumn<bool>("folderWritable");
    QTest::addColumn<QString>("beside"); // "none", "writable", "read-only"
    QTest::addColumn<bool>("userFileThere");
    QTest::addColumn<bool>("perUser");
    // What the file holds after one value is written, before that value's line.
    QTest::addColumn<QByteArray>("writtenOver");

    const QByteArray none;
    QTest::newRow("build folder, no file yet") << true << "none" << false << false << none;
    QTest::newRow("build folder, its file") << true << "writable" << false << false << kSiteDefault;
    // A file beside the program counts by its own write permission; the folder's matters only when
    // there is no such file.
    QTest::newRow("writable folder, read-only file")
        << true << "read-only" << false << true << kSiteDefault;
    QTest::newRow("installed, no file beside") << false << "none" << false << true << none;
    QTest::newRow("installed, a writable file beside")
        << false << "writable" << false << false << kSiteDefault;
    // The user's new file begins as a copy of the site's default, so Skip=300 carries over.
    QTest::newRow("installed, the site's default beside")
        << false << "read-only" << false << true << kSiteDefault;
    // A user's file that exists is added to as it is, and the site's default isn't copied over it.
    QTest::newRow("installed, the user's file already there")
        << false << "read-only" << true << true << kUsers;
    QTest::newRow("installed, only the user's file") << false << "none" << true << true << kUsers;
}

void TestSettingsLocation::fileBesideTheProgramOrTheUsersOwn()
{
    QFETCH(bool, folderWritable);
    QFETCH(QString, beside);
    QFETCH(bool, userFileThere);
    QFETCH(bool, perUser);
    QFETCH(QByteArray, writtenOver);
    QTemporaryDir root;
    const QString program = root.filePath(QStringLiteral("bin"));
    const QString config = root.filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(program) && QDir().mkpath(config));
    const QString besideFile = program + QStringLiteral("/labeller-tester.ini");
    const QString userFile = config + QStringLiteral("/labeller-tester/labeller-tester.ini");
    // Written first, because the folder may lose its write permission below.
    if (beside != u"none") {
        write(besideFile, kSiteDefault);
        if (beside == u"read-only")
            QVERIFY(QFile::setPermissions(besideFile, QFileDevice::ReadOwner));
    }
    if (userFileThere) {
        QVERIFY(QDir().mkpath(config + QStringLiteral("/labeller-tester")));
        write(userFile, kUsers);
    }
    QVERIFY(QFile::setPermissions(program,
                                  folderWritable ? QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner
                                                 : QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Declared after root, so it runs before the temporary folder is removed, which needs the
    // write permission back.
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(
            program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });

    // No new.ini exists, so the answer depends on the folder. QSKIP leaves out only the current
    // row.
    if (!folderWritable && IniFile::isWritable(program + QStringLiteral("/new.ini")))
        QSKIP("this system lets this user write the folder whatever its permissions (root under "
              "Wine)");
    const settings::SettingsLocation location(program, QStringLiteral("labeller-tester.ini"),
                                              config);
    QCOMPARE(location.isPerUser(), perUser);
    QCOMPARE(location.path(), perUser ? userFile : besideFile);
    // Until the user's file is written, what there is beside the program is read.
    const QString expectedRead = perUser && userFileThere ? userFile : besideFile;
    QCOMPARE(location.readPath(), expectedRead);

    // IniFile is given nothing but a path, so writePath() has to see to it that the site's default
    // is in the user's file first.
    IniFile ini(location.writePath());
    ini.writeString(u"Setup", u"Speed", QStringLiteral("2"));
    const QByteArray written = read(location.path());
    // Every array starts with an empty one, so in the rows with none it is Speed=2 alone that is
    // checked.
    QVERIFY2(written.startsWith(writtenOver) && written.contains("Speed=2"), written.constData());
    if (perUser && beside != u"none") // the site's default stays as it was
        QCOMPARE(read(besideFile), kSiteDefault);
}

QTEST_GUILESS_MAIN(TestSettingsLocation)
#include "tst_settingslocation.moc"
