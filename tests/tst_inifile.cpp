/*
 * Writes small INI files into a temporary folder, reads and changes them through IniFile, and
 * compares both the values returned and the exact bytes left on disk. A typical test builds its
 * input with fixture(), makes an IniFile on that path, calls a read or write method, then checks
 * the file with contentOf() or with a second IniFile, which knows only what was saved. The cases
 * cover parsing and defaults, line endings, encodings, refused text and writes that fail. The
 * files share one folder, m_dir, except where a test changes folder permissions and so makes its
 * own.
 */
#include "settings/IniFile.h"
#include "support/Disk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QStringEncoder>
#include <QTest>

#include <cerrno>
#include <cstring>

// The INI file against small fixture files: what the profile functions read, and writes that
// leave everything else byte for byte.
class TestIniFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readInteger_data();
    void readInteger();
    void readString_data();
    void readString();
    void namesIgnoreCaseAndFirstSectionWins();
    void unreadableFilesReadAsDefaults_data();
    void unreadableFilesReadAsDefaults();
    void writeKeepsEverythingElse_data();
    void writeKeepsEverythingElse();
    void writtenTextReadsBack();
    void textTheFileCannotHoldIsRefused_data();
    void textTheFileCannotHoldIsRefused();
    void fileThatIsNotUtf8KeepsItsBytes_data();
    void fileThatIsNotUtf8KeepsItsBytes();
    void latin1BytesThatSpellUtf8KeepTheirText();
    void unicodeFileKeepsItsEncoding_data();
    void unicodeFileKeepsItsEncoding();
    void writeNeedsAWritableFile_data();
    void writeNeedsAWritableFile();
    void writeOnAFullDiskLeavesTheFileAsItWas_data();
    void writeOnAFullDiskLeavesTheFileAsItWas();

private:
    QString fixture(const QByteArray &content, const QString &name = QStringLiteral("t.ini"));
    QByteArray contentOf(const QString &path);

    // Lives as long as the test object, so files stay from one test to the next. A test that needs
    // a path without a file must remove it first or use a name no other test writes, such as
    // absent.ini.
    QTemporaryDir m_dir;
};

QString TestIniFile::fixture(const QByteArray &content, const QString &name)
{
    QString path = m_dir.filePath(name);
    // Starts from a new file, whatever an earlier row left under this name.
    QFile::remove(path);
    QFile file(path);
    // QVERIFY cannot be used here: it returns without a value, which a function returning QString
    // does not allow.
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write a fixture");
    file.write(content);
    // The QFile is destroyed on return, which flushes and closes it, so the caller finds the
    // content complete.
    return path;
}

QByteArray TestIniFile::contentOf(const QString &path)
{
    QFile file(path);
    // The marker tells a file that is not there from an empty one; writeNeedsAWritableFile() uses
    // it to show that a failed write created nothing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void TestIniFile::readInteger_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("expected");

    QTest::newRow("decimal") << QByteArray("42") << 42;
    QTest::newRow("negative") << QByteArray("-1") << -1;
    QTest::newRow("plus sign") << QByteArray("+5") << 5;
    QTest::newRow("0x hex") << QByteArray("0x1F") << 31;
    QTest::newRow("0X hex, lower digits") << QByteArray("0X1f") << 31;
    QTest::newRow("$ hex") << QByteArray("$1") << 1;
    // Eight hex digits fill 32 bits and are taken as a signed value, so 0xFFFFFFFF is -1. A ninth
    // digit, in a row further down, gives the default instead.
    QTest::newRow("$ hex, eight digits") << QByteArray("$FFFFFFFF") << -1;
    QTest::newRow("negative hex") << QByteArray("-$10") << -16;
    QTest::newRow("blanks around") << QByteArray("  3 ") << 3;
    QTest::newRow("quoted") << QByteArray("\"4\"") << 4;
    // From here on each value is rejected as a whole and gives 77, the default that readInteger()
    // passes; "12abc" does not count as 12.
    QTest::newRow("letters") << QByteArray("abc") << 77;
    QTest::newRow("digits then letters") << QByteArray("12abc") << 77;
    QTest::newRow("empty") << QByteArray("") << 77;
    QTest::newRow("sign alone") << QByteArray("-") << 77;
    QTest::newRow("$ alone") << QByteArray("$") << 77;
    QTest::newRow("0x alone") << QByteArray("0x") << 77;
    QTest::newRow("hex digits after decimal") << QByteArray("1F") << 77;
    // 99999999999 does not fit 32 bits; it gives the default and neither wraps round nor stops at
    // the largest int.
    QTest::newRow("too large") << QByteArray("99999999999") << 77;
    QTest::newRow("nine hex digits") << QByteArray("$100000000") << 77;
    QTest::newRow("inner blank") << QByteArray("1 2") << 77;
}

void TestIniFile::readInteger()
{
    QFETCH(QByteArray, value);
    QFETCH(int, expected);
    const IniFile ini(fixture("[Setup]\nPort=" + value + "\n"));
    QCOMPARE(ini.readInteger(u"Setup", u"Port", 77), expected);
}

void TestIniFile::readString_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << QByteArray("Skip=250") << "250";
    QTest::newRow("blanks and tabs around") << QByteArray("Skip = \t300  ") << "300";
    QTest::newRow("inner blanks kept") << QByteArray("Skip=1 0") << "1 0";
    // Quotes protect blanks: the pair is removed and the blanks inside it stay, while blanks
    // around an unquoted value are trimmed.
    QTest::newRow("double quotes") << QByteArray("Skip=\" 12 \"") << " 12 ";
    QTest::newRow("single quotes") << QByteArray("Skip='12'") << "12";
    // Only the outermost pair goes. A quote without a partner, as in the next row, is part of the
    // value.
    QTest::newRow("one pair only") << QByteArray("Skip=\"\"x\"\"") << "\"x\"";
    QTest::newRow("unbalanced quote kept") << QByteArray("Skip=\"12") << "\"12";
    // A key with nothing after the equals sign is still present, so it gives an empty string; the
    // default is for keys that are not found.
    QTest::newRow("empty value, not the default") << QByteArray("Skip=") << "";
    QTest::newRow("missing key gives default") << QByteArray("Other=1") << "dflt";
    QTest::newRow("backslashes as they stand")
        << QByteArray("Skip=C:\\Labels\\ship.dwn") << "C:\\Labels\\ship.dwn";
    QTest::newRow("utf-8") << QByteArray("Skip=/home/j\xC3\xB6rg/l.dwn") << "/home/j\u00F6rg/l.dwn";
    // The cut is silent: the first 2047 of 3000 characters come back, with no error.
    QTest::newRow("capped at 2047") << "Skip=" + QByteArray(3000, 'x') << QString(2047, u'x');
    QTest::newRow("commented out") << QByteArray(";Skip=9") << "dflt";
}

void TestIniFile::readString()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, expected);
    // [Next] has a Skip of its own, so the rows that expect "dflt" also prove that the search
    // stops where [Setup] ends; otherwise they would read "other".
    const IniFile ini(fixture("[Setup]\n" + line + "\n[Next]\nSkip=other\n"));
    QCOMPARE(ini.readString(u"Setup", u"Skip", QStringLiteral("dflt")), expected);
}

void TestIniFile::namesIgnoreCaseAndFirstSectionWins()
{
    // Blanks inside the brackets and around the key are ignored, as is case.
    const IniFile ini(fixture("[ setup ]\r\n port =2\r\n[SETUP]\r\nPort=5\r\nBaud=1\r\n"));
    QCOMPARE(ini.readInteger(u"Setup", u"PORT", 0), 2);
    // Baud stands only in the second [SETUP], which is not searched even for keys the first one
    // lacks, so the default 0 comes back.
    QCOMPARE(ini.readInteger(u"Setup", u"Baud", 0), 0);
}

void TestIniFile::unreadableFilesReadAsDefaults_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("binary bytes") << QByteArray("\x00\xFF\xFE[Se\x00tup]\x01=\x02\n\x80\x81", 12);
    // One line of 102400 bytes with no header and no line ending, which must be read without
    // failing and kept whole by the write.
    QTest::newRow("100 KB line") << QByteArray(qsizetype(100) * 1024, '=');
    // A key before the first header belongs to no section, so Port=3 is not found in Setup and the
    // default 7 is returned.
    QTest::newRow("no section") << QByteArray("Port=3\n");
    QTest::newRow("empty") << QByteArray();
}

void TestIniFile::unreadableFilesReadAsDefaults()
{
    QFETCH(QByteArray, content);
    const QString path = fixture(content);
    IniFile ini(path);
    QCOMPARE(ini.readInteger(u"Setup", u"Port", 7), 7);
    QCOMPARE(ini.readString(u"Setup", u"Skip", QStringLiteral("250")), QStringLiteral("250"));
    ini.writeInteger(u"Setup", u"Port", 1); // and what is there survives a write
    // None of the rows has a Setup section, so the write adds one at the end and the old content
    // must remain as the beginning of the file.
    QVERIFY(contentOf(path).startsWith(content));
    QCOMPARE(IniFile(path).readInteger(u"Setup", u"Port", 7), 1);

    const IniFile missing(m_dir.filePath(QStringLiteral("absent.ini")));
    QCOMPARE(missing.readInteger(u"Setup", u"Port", 7), 7);
}

void TestIniFile::writeKeepsEverythingElse_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after"); // of writing Setup/Port=2 and Setup/Skip=300

    QTest::newRow("new file") << QByteArray() << QByteArray("[Setup]\nPort=2\nSkip=300\n");
    // The key keeps the spelling it has in the file, "port", but blanks around the equals sign go:
    // "Skip = 1" becomes "Skip=300".
    QTest::newRow("values replaced in place")
        << QByteArray("; my printer\n[Setup]\nport=0\nFormatFile=x.dwn\nSkip = 1\n")
        << QByteArray("; my printer\n[Setup]\nport=2\nFormatFile=x.dwn\nSkip=300\n");
    // A new key goes after the last line of its section that holds text, before the blank line
    // that sets off [Other], and takes the CRLF of the file.
    QTest::newRow("ports section and comments kept")
        << QByteArray("[Ports]\r\nCOM1=/dev/ttyUSB0\r\n; spare\r\n\r\n[Setup]\r\nPort=0\r\n\r\n"
                      "[Other]\r\nk=v\r\n")
        << QByteArray("[Ports]\r\nCOM1=/dev/ttyUSB0\r\n; spare\r\n\r\n[Setup]\r\nPort=2\r\n"
                      "Skip=300\r\n\r\n[Other]\r\nk=v\r\n");
    QTest::newRow("section added after the rest, CRLF kept")
        << QByteArray("[Ports]\r\nCOM2=/dev/ttyS9\r\n")
        << QByteArray("[Ports]\r\nCOM2=/dev/ttyS9\r\n[Setup]\r\nPort=2\r\nSkip=300\r\n");
    // The last line must be ended before a key is added, or the file would read "Baud=1Port=2".
    QTest::newRow("no line ending at the end")
        << QByteArray("[Setup]\nBaud=1") << QByteArray("[Setup]\nBaud=1\nPort=2\nSkip=300\n");
    // A header without its closing bracket still names Setup. The LF added after it joins the CR
    // into one line ending, while the new lines end in LF alone.
    QTest::newRow("lone CR at the end of a header")
        << QByteArray("[Setup\r") << QByteArray("[Setup\r\nPort=2\nSkip=300\n");
    // The mark stands before the first header and must not hide it: Port is replaced in the
    // existing section, not added in a second one.
    QTest::newRow("byte order mark kept") << QByteArray("\xEF\xBB\xBF[Setup]\nPort=1\n")
                                          << QByteArray("\xEF\xBB\xBF[Setup]\nPort=2\nSkip=300\n");
}

void TestIniFile::writeKeepsEverythingElse()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    const QString path
        = before.isEmpty() ? m_dir.filePath(QStringLiteral("new.ini")) : fixture(before);
    // Removed for each row, so that the "new file" row really starts without a file.
    QFile::remove(m_dir.filePath(QStringLiteral("new.ini")));
    // Both writes go through one object, so the second must build on the result of the first; a
    // stale copy would put the old Port back.
    IniFile ini(path);
    ini.writeInteger(u"Setup", u"Port", 2);
    ini.writeString(u"Setup", u"Skip", QStringLiteral("300"));
    QCOMPARE(contentOf(path), after);
}

void TestIniFile::writtenTextReadsBack()
{
    // The name and the value hold characters outside ASCII, and the euro sign is outside Latin-1
    // too, so a narrower encoding on the way would lose text.
    const QString path = m_dir.filePath(QStringLiteral("\u00E9tiquettes.ini"));
    const QString value = QStringLiteral("C:\\Labels\\\u00FCber \u20AC.dwn");
    // Each step makes a new IniFile, so the value has to come from the disk and not from an
    // object's memory.
    IniFile(path).writeString(u"Setup", u"FormatFile", value);
    QCOMPARE(IniFile(path).readString(u"Setup", u"FormatFile", QString()), value);
    IniFile(path).writeInteger(u"Setup", u"Speed", -1);
    QCOMPARE(IniFile(path).readInteger(u"Setup", u"Speed", 5), -1);
    // Written through a new file renamed over the old one: nothing else is left behind.
    QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("\u00E9tiquettes*")}, QDir::Files).size(),
             1);
}

void TestIniFile::textTheFileCannotHoldIsRefused_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    const QByteArray utf8("[Setup]\nSpeed=1\nSkip=250\n");
    // Written as it stands, this value would put a line of its own, Speed=4, into the section.
    QTest::newRow("LF in the value") << utf8 << "Setup"
                                     << "FormatFile"
                                     << "/tmp/y\nSpeed=4";
    // A CR alone is refused just as an LF is, since it could end the line too.
    QTest::newRow("CR in the value") << utf8 << "Setup"
                                     << "FormatFile"
                                     << "/tmp/y\rSpeed=4";
    QTest::newRow("CRLF at the end of the value") << utf8 << "Setup"
                                                  << "Skip"
                                                  << "250\r\n";
    QTest::newRow("LF in the key") << utf8 << "Setup"
                                   << "Skip\nSpeed"
                                   << "4";
    QTest::newRow("LF in the section") << utf8 << "Setup]\n[Other"
                                       << "Skip"
                                       << "4";
    // 0xE9 followed by a dot is not valid UTF-8, so the file is taken as Latin-1, which has no
    // euro sign.
    QTest::newRow("euro sign in a Latin-1 file")
        << QByteArray("[Setup]\nFormatFile=\xE9.dwn\n") << "Setup"
        << "FormatFile"
        << "\u20AC.dwn";
}

// No caller can split a line or lose a character: the file keeps its bytes and the object its
// state.
void TestIniFile::textTheFileCannotHoldIsRefused()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    const QString path = fixture(before);
    IniFile ini(path);
    QVERIFY_THROWS_EXCEPTION(SettingsTextError, ini.writeString(section, key, value));
    QCOMPARE(contentOf(path), before);
    // Goes through the same object after the refusal: had the refused text stayed in memory, it
    // would be saved now along with Port.
    ini.writeInteger(u"Setup", u"Port", 2);
    QCOMPARE(contentOf(path), before + "Port=2\n");
}

void TestIniFile::fileThatIsNotUtf8KeepsItsBytes_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("value"); // of FormatFile
    QTest::addColumn<QByteArray>("after"); // of writing that value back and Skip=300

    // In a file that is not valid UTF-8 each byte is read as one Latin-1 character: 0xC9 is U+00C9
    // and 0xE9 is U+00E9.
    QTest::newRow("Windows code page")
        << QByteArray("[Setup]\r\nFormatFile=C:\\\xC9tiquettes\\\xE9t\xE9.dwn\r\nSkip=250\r\n")
        << "C:\\\u00C9tiquettes\\\u00E9t\u00E9.dwn"
        << QByteArray("[Setup]\r\nFormatFile=C:\\\xC9tiquettes\\\xE9t\xE9.dwn\r\nSkip=300\r\n");
    // The UTF-8 mark does not settle the encoding: the lone 0xFC is not UTF-8, so the text reads
    // as Latin-1 while the three bytes of the mark stay.
    QTest::newRow("byte order mark, then a code page")
        << QByteArray("\xEF\xBB\xBF[Setup]\nFormatFile=\xFC\n") << "\u00FC"
        << QByteArray("\xEF\xBB\xBF[Setup]\nFormatFile=\xFC\nSkip=300\n");
    // 0xC3 opens a two-byte UTF-8 sequence that the end of the file cuts off, so it reads as
    // U+00C3 and is neither dropped nor replaced.
    QTest::newRow("sequence cut off at the end")
        << QByteArray("[Setup]\nFormatFile=a\xC3") << "a\u00C3"
        << QByteArray("[Setup]\nFormatFile=a\xC3\nSkip=300\n");
    QTest::newRow("UTF-8 stays UTF-8")
        << QByteArray("[Setup]\nFormatFile=/home/j\xC3\xB6rg\n") << "/home/j\u00F6rg"
        << QByteArray("[Setup]\nFormatFile=/home/j\xC3\xB6rg\n"
                      "Skip=300\n");
}

void TestIniFile::fileThatIsNotUtf8KeepsItsBytes()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    const QString path = fixture(before);
    IniFile ini(path);
    QCOMPARE(ini.readString(u"Setup", u"FormatFile", QString()), value);
    // Writing back the value just read must give the same bytes, so encoding has to be the exact
    // reverse of decoding.
    ini.writeString(u"Setup", u"FormatFile", value);
    ini.writeString(u"Setup", u"Skip", QStringLiteral("300"));
    QCOMPARE(contentOf(path), after);
    QCOMPARE(IniFile(path).readString(u"Setup", u"FormatFile", QString()), value);
}

// Once the only byte that was not UTF-8 is written over, the rest must not read differently.
void TestIniFile::latin1BytesThatSpellUtf8KeepTheirText()
{
    // 0xC3 0xA9 is one character, U+00E9, in UTF-8 but two in Latin-1. The lone 0xE9 makes the
    // whole file Latin-1, so Name reads as two.
    const QString path = fixture("[Setup]\nName=\xC3\xA9\nFormatFile=\xE9\n");
    IniFile ini(path);
    QCOMPARE(ini.readString(u"Setup", u"Name", QString()), QStringLiteral("\u00C3\u00A9"));
    ini.writeString(u"Setup", u"FormatFile", QStringLiteral("x"));
    // The write has removed 0xE9, and the old bytes of Name would now pass for UTF-8. A new object
    // has only the file to go by, so what was saved must itself lead to the two-character reading.
    QCOMPARE(IniFile(path).readString(u"Setup", u"Name", QString()),
             QStringLiteral("\u00C3\u00A9"));
    QCOMPARE(IniFile(path).readString(u"Setup", u"FormatFile", QString()), QStringLiteral("x"));
}

namespace {

// A file as Windows Notepad saves one in "Unicode": a byte-order mark, then UTF-16.
QByteArray utf16File(QStringConverter::Encoding encoding, const QString &text)
{
    // Without this flag the encoder writes no mark for an encoding whose byte order is fixed.
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    // encode() gives a lazy object that refers to the encoder; the QByteArray return type converts
    // it before the encoder is destroyed.
    return encoder.encode(text);
}

} // namespace

void TestIniFile::unicodeFileKeepsItsEncoding_data()
{
    QTest::addColumn<int>("encoding");
    QTest::newRow("little-endian, as Windows writes it") << int(QStringConverter::Utf16LE);
    QTest::newRow("big-endian") << int(QStringConverter::Utf16BE);
}

// Read as the profile functions read it, [Ports] and text beyond Latin-1 included, and written
// back in UTF-16 with its mark, every line it did not touch as it was.
void TestIniFile::unicodeFileKeepsItsEncoding()
{
    QFETCH(int, encoding);
    // One helper makes both the fixture and the expected bytes, so the comparison covers the mark
    // and the byte order as well as the text.
    const auto utf16 = [encoding](const QString &text) {
        return utf16File(QStringConverter::Encoding(encoding), text);
    };
    const QString path = fixture(utf16(
        QStringLiteral("[Ports]\r\nCOM1=/dev/ttyUSB3\r\n; \u65E5\u672C\r\n[Setup]\r\nPort=0\r\n"
                       "FormatFile=C:\\\u00C9tiquettes\\\u20AC.dwn\r\n")));
    IniFile ini(path);
    QCOMPARE(ini.readString(u"Ports", u"COM1", QString()), QStringLiteral("/dev/ttyUSB3"));
    QCOMPARE(ini.readString(u"Setup", u"FormatFile", QString()),
             QStringLiteral("C:\\\u00C9tiquettes\\\u20AC.dwn"));
    QCOMPARE(ini.readInteger(u"Setup", u"Port", 5), 0);
    ini.writeInteger(u"Setup", u"Port", 2);
    ini.writeString(u"Setup", u"Skip", QStringLiteral("\u2116300"));
    QCOMPARE(contentOf(path),
             utf16(QStringLiteral("[Ports]\r\nCOM1=/dev/ttyUSB3\r\n; \u65E5\u672C\r\n[Setup]\r\n"
                                  "Port=2\r\nFormatFile=C:\\\u00C9tiquettes\\\u20AC.dwn\r\n"
                                  "Skip=\u2116300\r\n")));
    QCOMPARE(IniFile(path).readString(u"Setup", u"Skip", QString()), QStringLiteral("\u2116300"));
}

void TestIniFile::writeNeedsAWritableFile_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("fileLocked");
    QTest::addColumn<bool>("folderLocked");
    QTest::addColumn<bool>("written");

    // Renaming a new file over this one needs write permission on the folder only, so the system
    // would not stop it; the permissions of the file itself have to be respected for the write to
    // fail.
    QTest::newRow("read-only file") << true << true << false << false;
    QTest::newRow("read-only file in a read-only folder") << true << true << true << false;
    // An ordinary user can make no new file beside this one, so the write has to go into the
    // existing file.
    QTest::newRow("writable file in a read-only folder") << true << false << true << true;
    QTest::newRow("no file yet, read-only folder") << false << false << true << false;
}

// Run as root and, by the test tst_inifile_as_user, as an ordinary user, whom the system itself
// stops from making a file in a read-only folder.
void TestIniFile::writeNeedsAWritableFile()
{
    QFETCH(bool, exists);
    QFETCH(bool, fileLocked);
    QFETCH(bool, folderLocked);
    QFETCH(bool, written);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ro.ini"));
    const QByteArray before("[Setup]\nPort=1\n");
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    const QFile::Permissions writeBits
        = QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther;
    // Holds each locked path with the permissions it had before, for the guard below to put back.
    std::vector<std::pair<QString, QFile::Permissions>> locked;
    if (fileLocked)
        locked.emplace_back(path, QFile::permissions(path));
    if (folderLocked)
        locked.emplace_back(dir.path(), QFile::permissions(dir.path()));
    for (const auto &[lockedPath, permissions] : locked)
        QFile::setPermissions(lockedPath, permissions & ~writeBits);
    // Runs on every way out, the early return of a failed check included. It is declared after dir
    // and so runs before the folder is deleted, which an ordinary user could not do to the file
    // inside while the folder is read-only.
    const auto unlock = qScopeGuard([&] {
        for (const auto &[lockedPath, permissions] : locked)
            QFile::setPermissions(lockedPath, permissions);
    });

    IniFile ini(path);
    if (written) {
        QVERIFY_THROWS_NO_EXCEPTION(ini.writeInteger(u"Setup", u"Port", 3));
        QCOMPARE(contentOf(path), QByteArray("[Setup]\nPort=3\n"));
        // Hidden files are listed too, so a temporary file left beside ro.ini would make the count
        // 2.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        return;
    }
    try {
        ini.writeInteger(u"Setup", u"Port", 3);
        QFAIL("the write went through");
    } catch (const SettingsError &error) {
        // Here the message ends with the absolute path; writeOnAFullDiskLeavesTheFileAsItWas()
        // expects the system's reason after it.
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("Unable to write to ") + QFileInfo(path).absoluteFilePath());
    }
    QCOMPARE(contentOf(path), exists ? before : QByteArray("<missing>"));
    // Asks the object that failed to write: Port must still be 1, not 3, or the default 0 where
    // there was no file.
    QCOMPARE(ini.readInteger(u"Setup", u"Port", 0),
             exists ? 1 : 0); // the failed write left no trace
}

void TestIniFile::writeOnAFullDiskLeavesTheFileAsItWas_data()
{
    QTest::addColumn<bool>("folderLocked");
    QTest::newRow("a new file beside it") << false;
    // As an ordinary user the file is written in place then: its earlier bytes go back.
    QTest::newRow("in a read-only folder") << true;
}

// The disk fills in the middle of a write (a file-size limit stands for it): the write fails
// with the file and the system's reason, the file keeps every byte it had, and nothing is left
// beside it.
void TestIniFile::writeOnAFullDiskLeavesTheFileAsItWas()
{
    QFETCH(bool, folderLocked);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("full.ini"));
    const QByteArray before("[Setup]\nPort=1\n");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(before), before.size());
    file.close();
    const auto permissions = QFile::permissions(dir.path());
    if (folderLocked)
        QFile::setPermissions(
            dir.path(),
            permissions
                & ~(QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther));
    // Also set when the folder was not locked, where it puts back the same permissions. Like the
    // guard in writeNeedsAWritableFile(), it has to run before dir is destroyed.
    const auto unlock = qScopeGuard([&] { QFile::setPermissions(dir.path(), permissions); });

    IniFile ini(path);
    // Stays empty if no exception comes, and the comparison with the expected message then fails.
    QString said;
    {
        // The object exists only in this block, so the checks further down run once it is gone;
        // the message is carried out to them in said.
        const DiskFullAt full(64);
        QVERIFY(full.isSet());
        try {
            // The file would grow from 15 bytes by 11 for "FormatFile=", 200 for the value and 1
            // for the LF, to 227, so the limit of 64 falls inside the new value.
            ini.writeString(u"Setup", u"FormatFile", QString(200, u'x'));
        } catch (const SettingsError &error) {
            said = QString::fromUtf8(error.what());
        }
    }
    // EFBIG is the error for a write past a file-size limit; its text comes from strerror() in the
    // local encoding and is decoded to match.
    QCOMPARE(
        said,
        QStringLiteral("Unable to write to %1: %2")
            .arg(QFileInfo(path).absoluteFilePath(), QString::fromLocal8Bit(std::strerror(EFBIG))));
    QCOMPARE(contentOf(path), before);
    // Folders and hidden entries are listed as well, so a temporary file left under another name
    // would show up here.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("full.ini")});
    // The object must not keep the value it failed to save, or a later write could bring it back.
    QCOMPARE(ini.readString(u"Setup", u"FormatFile", QStringLiteral("none")),
             QStringLiteral("none"));
}

// Runs without an application object, so IniFile is used here with no event loop.
QTEST_APPLESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
