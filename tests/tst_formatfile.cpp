/*
 * Feeds byte strings through a QBuffer to printer::FormatFrameReader and compares the frames, the
 * end mark and the position it reports, then checks which paths printer::openFormatFile accepts. A
 * frame runs from STX (0x02) to ETX (0x03), and Ctrl+Z (0x1A) ends the file wherever it stands.
 * The _data functions fill rows that Qt Test passes one at a time to the test of the same name.
 * The reader is driven by calling next() until it yields nothing; only then is endMark() asked,
 * and its offset is handed to printer::endMarkOf.
 */
#include "printer/FormatFile.h"

#include <QBuffer>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// The frame reader against byte strings, and what the opener refuses.
class TestFormatFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void frames_data();
    void frames();
    void endMarkAndWhatItLeavesUnread_data();
    void endMarkAndWhatItLeavesUnread();
    void frameLongerThanTheQueueIsRefused();
    void readErrorIsReported();
    void opensRegularFilesOnly_data();
    void opensRegularFilesOnly();
    void refusesFileOpenForWriting();
};

void TestFormatFile::frames_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArrayList>("frames");

    QTest::newRow("empty file") << QByteArray() << QByteArrayList{};
    QTest::newRow("no STX") << QByteArray("hello\x03\r\n") << QByteArrayList{};
    // Control bytes are written in octal where a hex digit follows: "\x02A1" would be read as one
    // long hex escape, while \002 stops after three digits.
    QTest::newRow("two frames, CR LF between")
        << QByteArray("\002A1\x03\r\n\002B2\x03\r\n") << QByteArrayList{"\002A1\x03", "\002B2\x03"};
    QTest::newRow("bytes before the first STX")
        << QByteArray("header\x05\x03\002X\x03") << QByteArrayList{"\x02X\x03"};
    QTest::newRow("second STX inside a frame")
        << QByteArray("\002A\002B\x03") << QByteArrayList{"\002A\002B\x03"};
    // The explicit length keeps the NUL in the data; without it the QByteArray would end after
    // three of the seven bytes.
    QTest::newRow("CR LF and any byte inside a frame kept")
        << QByteArray("\x02\r\n\x00\xFF\x05\x03", 7)
        << QByteArrayList{QByteArray("\x02\r\n\x00\xFF\x05\x03", 7)};
    // The Ctrl+Z is dropped from the frame it cuts, and what came before it is still returned,
    // without an ETX.
    QTest::newRow("Ctrl+Z inside a frame ends the file")
        << QByteArray("\002AB\032C\x03\002D\x03") << QByteArrayList{"\002AB"};
    QTest::newRow("Ctrl+Z between frames ends the file")
        << QByteArray("\002A\x03\x1A\002B\x03") << QByteArrayList{"\002A\x03"};
    QTest::newRow("unterminated last frame")
        << QByteArray("\002A\x03\r\n\002tail") << QByteArrayList{"\002A\x03", "\002tail"};
    QTest::newRow("lone STX at the end") << QByteArray("\x02") << QByteArrayList{"\x02"};
    // Read 64 KiB at a time: the bytes before the frame run across the first block's end, and
    // the frame across the second's.
    QTest::newRow("gap and frame across block boundaries")
        << QByteArray(131000, 'x') + "\x02" + QByteArray(100, 'y') + "\x03"
        << QByteArrayList{"\x02" + QByteArray(100, 'y') + "\x03"};
    // STX is at 65000 and the last y at 66000, so the frame passes 65536 and must be joined from
    // two blocks before the mark at 66001 ends it.
    QTest::newRow("frame across a block boundary, Ctrl+Z in the next block")
        << QByteArray(65000, 'x') + "\x02" + QByteArray(1000, 'y') + "\x1A\x03\x02z\x03"
        << QByteArrayList{"\x02" + QByteArray(1000, 'y')};
    // STX at 65530 and four y's put ETX at 65535, the last byte of the first block; the next frame
    // starts on the first byte of the second.
    QTest::newRow("ETX as the block's last byte") << QByteArray(65530, 'x') + "\x02"
            + QByteArray(4, 'y') + "\x03\x02z\x03" << QByteArrayList{"\x02yyyy\x03", "\x02z\x03"};
}

void TestFormatFile::frames()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArrayList, frames);
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    printer::FormatFrameReader reader(buffer);
    QByteArrayList read;
    while (const auto frame = reader.next())
        read.append(*frame);
    QCOMPARE(read, frames);
    QVERIFY(!reader.next()); // stays at the end
}

void TestFormatFile::endMarkAndWhatItLeavesUnread_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("offset"); // -1: no Ctrl+Z ended it
    QTest::addColumn<qint64>("bytesAfter");
    QTest::addColumn<qint64>("framesAfter");

    QTest::newRow("physical end") << QByteArray("\002A\x03\r\n") << qint64(-1) << qint64(0)
                                  << qint64(0);
    // Offsets count from 0: STX, A, ETX, CR and LF fill 0 to 4, so the mark is at 5 with nothing
    // behind it.
    QTest::newRow("Ctrl+Z as the last byte")
        << QByteArray("\002A\x03\r\n\x1A") << qint64(5) << qint64(0) << qint64(0);
    // After the mark at 3 come CR LF and two frames of three bytes each: 2 + 3 + 3 = 8.
    QTest::newRow("frames after it")
        << QByteArray("\002A\x03\x1A\r\n\002B\x03\002C\x03") << qint64(3) << qint64(8) << qint64(2);
    // The rest of the frame it cut is no frame of its own; a second Ctrl+Z ends nothing there.
    QTest::newRow("inside a frame")
        << QByteArray("\002AB\032C\x03\x1A\002D\x03") << qint64(3) << qint64(6) << qint64(1);
    // 3 + 70000 = 70003 lies past the first 64 KiB block, so the offset must count from the start
    // of the file. The unterminated frame after the mark counts as one.
    QTest::newRow("between frames, after a long gap")
        << QByteArray("\002A\x03") + QByteArray(70000, ' ') + "\x1A\002B" << qint64(70003)
        << qint64(2) << qint64(1);
}

void TestFormatFile::endMarkAndWhatItLeavesUnread()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, offset);
    QFETCH(qint64, bytesAfter);
    QFETCH(qint64, framesAfter);
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    printer::FormatFrameReader reader(buffer);
    while (reader.next()) { }
    QCOMPARE(reader.endMark().value_or(-1), offset);
    if (offset < 0)
        return;
    // The reader has already moved the buffer on by whole blocks, so endMarkOf has to go by the
    // offset it is given, not by where the device stands.
    const printer::EndMark mark = printer::endMarkOf(buffer, offset);
    QCOMPARE(mark.offset, offset);
    QCOMPARE(mark.bytesAfter, bytesAfter);
    // The count is optional because it can be given up: with a limit of 0, as below, it has a
    // value only if no bytes follow the mark.
    QCOMPARE(mark.framesAfter, std::optional(framesAfter));
    // Too much to look into: its bytes alone.
    QCOMPARE(printer::endMarkOf(buffer, offset, 0).framesAfter.has_value(), bytesAfter == 0);
}

void TestFormatFile::frameLongerThanTheQueueIsRefused()
{
    // The limit includes STX and ETX: 1 + 4094 + 1 = 4096 fits, while 1 + 4095 + 1 = 4097 is one
    // byte too long.
    QByteArray file = "\x02" + QByteArray(4094, 'a') + "\x03" // 4096 bytes: fits
        + "\x02" + QByteArray(4095, 'b') + "\x03";
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    printer::FormatFrameReader reader(buffer, 4096);
    QCOMPARE(reader.next()->size(), 4096);
    QVERIFY_THROWS_EXCEPTION(printer::FormatFileError, reader.next());
    // Cut short at the queue's size by the file's end or its mark: it fits.
    for (const QByteArray &end : {QByteArray(), QByteArray("\x1A")}) {
        QByteArray cut = "\x02" + QByteArray(4095, 'c') + end;
        QBuffer cutBuffer(&cut);
        QVERIFY(cutBuffer.open(QIODevice::ReadOnly));
        printer::FormatFrameReader cutReader(cutBuffer, 4096);
        QCOMPARE(cutReader.next()->size(), 4096);
        // The Ctrl+Z itself is not counted: the position is 4096, the mark's offset, just as when
        // the file ends there.
        QCOMPARE(cutReader.position(), 4096);
    }
}

void TestFormatFile::readErrorIsReported()
{
    QBuffer buffer; // never opened: every read fails
    printer::FormatFrameReader reader(buffer);
    // Has to be set before the read that logs the warning; Qt Test also fails the test if the
    // warning does not come.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::read (QBuffer): device not open");
    // A failed read must not pass for the end of the file, or a broken device would look like an
    // empty one.
    QVERIFY_THROWS_EXCEPTION(printer::FormatFileError, reader.next());
}

void TestFormatFile::opensRegularFilesOnly_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("regular file") << "file";
    QTest::newRow("read-only file") << "read-only";
    QTest::newRow("directory") << "directory";
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a plain open
    // would hang the test.
    QTest::newRow("FIFO, which would block") << "fifo";
    QTest::newRow("device") << "device";
    QTest::newRow("socket") << "socket";
    QTest::newRow("missing") << "missing";
}

void TestFormatFile::opensRegularFilesOnly()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("label.dwn"));
    // Declared outside the branches so that it still listens, and its socket file still exists,
    // when openFormatFile is called.
    QLocalServer server;
    if (kind == u"file" || kind == u"read-only") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\002A\x03");
        file.close();
        if (kind == u"read-only")
            QFile::setPermissions(path, QFile::ReadOwner);
    } else if (kind == u"directory") {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("label.dwn")));
    } else if (kind == u"fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == u"device") {
        path = QStringLiteral("/dev/null");
    } else if (kind == u"socket") {
        QVERIFY(server.listen(path));
    }
    const bool regular = kind == u"file" || kind == u"read-only";
    if (regular) {
        const auto file = printer::openFormatFile(path);
        QCOMPARE(file->readAll(), QByteArray("\002A\x03"));
        QVERIFY(!file->isWritable());
    } else {
        // For "missing" none of the branches created anything, so a path that does not exist has
        // to give the same exception type as one of the wrong kind.
        QVERIFY_THROWS_EXCEPTION(printer::FormatFileError, printer::openFormatFile(path));
    }
}

void TestFormatFile::refusesFileOpenForWriting()
{
    QTemporaryDir dir;
    QFile writer(dir.filePath(QStringLiteral("busy.dwn")));
    QVERIFY(writer.open(QIODevice::WriteOnly));
    writer.write("\002A\x03");
    // Puts the bytes into the file while the handle stays open, so the file differs from an
    // acceptable one only by its writer.
    writer.flush();
    try {
        printer::openFormatFile(writer.fileName());
        QFAIL("a file open for writing was opened");
    } catch (const printer::FormatFileError &error) {
        // The text is checked because FormatFileError also reports other causes, such as a missing
        // file.
        QVERIFY2(QByteArray(error.what()).contains("open for writing"), error.what());
    }
    writer.close();
    QVERIFY(printer::openFormatFile(writer.fileName())); // once the writer has let go
}

// Runs with a QCoreApplication but no GUI; QLocalServer needs the event dispatcher that comes with
// it.
QTEST_GUILESS_MAIN(TestFormatFile)
#include "tst_formatfile.moc"
