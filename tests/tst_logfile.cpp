/*
 * Plays sent and received bytes into a session's line log and checks what reaches the disk by its
 * two ways out. The recorder appends entries to a file between start and stop, while
 * TfrmMonitor::saveTo writes out the log when asked. Each test builds its own log and temporary
 * directory, so no test leans on another. Where a save is to fail, the answer to its message box
 * is queued before the call, because the box is modal and would otherwise hold the test.
 */
#include "forms/LineLogModel.h"
#include "forms/fMonitor.h"
#include "printer/Commands.h"
#include "session/LineLog.h"
#include "session/LogFile.h"
#include "session/PrinterSession.h"
#include "support/Disk.h"
#include "support/LineLogPlay.h"
#include "support/ModalAnswerer.h"
#include "support/RecordExcerpt.h"

#include <QDir>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Sent = PrinterSession::Sent;

// The line log as a file: Save and Record to file write the same record, a recording stops once
// at the first line it cannot write and picks up after a crash's cut line, and Save writes whole
// or not at all, or into a FIFO as it is.
class TestLogFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordAppendsWhatSaveWrites();
    void recordingAfterACrashEndsTheCutLine();
    void writeFailureStopsRecordingOnce_data();
    void writeFailureStopsRecordingOnce();
    void saveOnAFullDiskLeavesTheEarlierFile();
    void saveIntoAFifoWritesIntoIt_data();
    void saveIntoAFifoWritesIntoIt();
};

void TestLogFile::recordingAfterACrashEndsTheCutLine()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.log"));
    // The excerpt stands for the file of a tester that died while writing: a status request, its
    // answer 0x11, and a second request whose line is to be cut.
    RecordExcerpt crashed(QDateTime(QDate(2026, 12, 16), QTime(10, 0)));
    crashed.answer(3, 0x11, crashed.status(1), 1000);
    crashed.status(501);
    // Dropping the last 9 bytes takes the final newline and the end of the last line with it, so
    // the file stops in the middle of an entry.
    const QByteArray cut = crashed.text().chopped(9);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(cut);
    }
    LineLogPlay f;
    QString error;
    QVERIFY(f.session.recorder()->start(path, &error));
    f.sent(Sent::StatusRequest, "\x05");
    f.received("\x19");
    f.session.recorder()->stop();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // The recorder must put a newline of its own before its header. Without it the header would
    // run on from the cut line and both would be lost to the reader.
    QVERIFY(written.startsWith(cut + "\n# labeller-record 1\t"));
    QList<record::Entry> entries;
    QString said;
    QVERIFY2(
        record::read(
            path, [&entries](const record::Entry &entry) { entries.append(entry); }, &error, &said),
        qPrintable(error));
    // The reader succeeds and reports the damage apart from errors. The newlines in the cut text
    // count the whole lines, so the cut line's number is one more.
    QCOMPARE(said,
             QStringLiteral("%1:%2: a line cut short, then a recording appended: the line "
                            "is left out")
                 .arg(path)
                 .arg(cut.count('\n') + 1));
    // Entry 0 is the first request and entry 1 its answer. Entry 2 is already the start of the new
    // recording, which shows that the cut request was dropped and nothing whole was lost with it.
    QCOMPARE(entries.at(1).bytes, QByteArray(1, 0x11));
    QCOMPARE(entries.at(2).happened, record::Happened::RecordingStarted);
    QCOMPARE(entries.back().happened, record::Happened::RecordingEnded);
}

void TestLogFile::recordAppendsWhatSaveWrites()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.log"));
    LineLogPlay f;
    f.sent(Sent::Command,
           printer::commandFrame(printer::kSpeed,
                                 QByteArray::number(40))); // before recording: not in the file
    QString error;
    LogRecorder *recorder = f.session.recorder();
    QVERIFY(recorder->start(path, &error));
    f.sent(Sent::StatusRequest, "\x05");
    f.received("\x11");
    f.received("xy", 1000);
    recorder->stop();
    f.sent(Sent::StatusRequest, "\x05"); // after: not in the file
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList recorded = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(recorded.front().startsWith(QStringLiteral("# labeller-record 1\t")));
    // Each line as Save writes it, but for the seconds, which count from each file's start.
    const auto withoutSeconds = [](QStringList lines) {
        // Fields are parted by tabs. Field 0 and everything from field 2 on are kept; field 1, the
        // seconds, is left out.
        for (QString &line : lines)
            line = line.section(u'\t', 0, 0) + u'\t' + line.section(u'\t', 2);
        return lines;
    };
    // The command before it is found unanswered during the recording, which holds no entry of
    // it to point to.
    QStringList expected = withoutSeconds(f.lines().mid(1, 6));
    QVERIFY2(expected[1].contains(QStringLiteral("\tevent=unanswered of=0 kind=setting\t")),
             qPrintable(expected[1]));
    // In the log, 0 points to the command at entry 0. The file began later and has no such entry,
    // so it holds a dash.
    expected[1].replace(QStringLiteral("of=0"), QStringLiteral("of=-"));
    // A status request goes to the file as poll noise: that its answer was news comes after.
    QVERIFY(expected[2].contains(QStringLiteral("\tkind=status\t")));
    expected[2].replace(QStringLiteral("\tkind=status\t"), QStringLiteral("\tkind=status noise\t"));
    QCOMPARE(withoutSeconds(recorded.mid(1)), expected);
    const QString where = QDir::toNativeSeparators(path);
    // Field 7 is the last of a line's eight and holds the meaning in words.
    QCOMPARE(recorded.at(1).section(u'\t', 7),
             QStringLiteral("recording to %1 started").arg(where));
    QCOMPARE(recorded.back().section(u'\t', 7), QStringLiteral("recording to %1 ended").arg(where));
}

// Qt Test runs this first, then the test of the same name once for each row.
void TestLogFile::writeFailureStopsRecordingOnce_data()
{
    QTest::addColumn<bool>("fullAtStart");
    QTest::newRow("/dev/full") << true;
    QTest::newRow("full after some lines") << false;
}

void TestLogFile::writeFailureStopsRecordingOnce()
{
    QFETCH(bool, fullAtStart);
    LineLogPlay f;
    LogRecorder *recorder = f.session.recorder();
    QSignalSpy failed(recorder, &LogRecorder::failed);
    QTemporaryDir dir;
    // Opening /dev/full succeeds but each write to it fails, so the very first line of the
    // recording cannot be written. The other row starts well and meets the limit of 1000 bytes
    // later.
    const QString path
        = fullAtStart ? QStringLiteral("/dev/full") : dir.filePath(QStringLiteral("limited.log"));
    const DiskFullAt full(1000);
    QVERIFY(full.isSet());

    QString error;
    const bool started = recorder->start(path, &error);
    QCOMPARE(started, !fullAtStart);
    // The count only keeps the loop finite should the recorder never stop; the failure is expected
    // to end it earlier.
    for (int i = 0; i < 100 && recorder->isRecording(); ++i) // a line each
        f.sent(Sent::StatusRequest, "\x05");
    QVERIFY(!recorder->isRecording());
    // A start that fails says so to its caller only, which tells the operator once.
    QCOMPARE(failed.size(), fullAtStart ? 0 : 1);
    const QString reason = fullAtStart ? error : failed.front().front().toString();
    QVERIFY2(!reason.isEmpty(), "no reason");
    QCOMPARE(recorder->failure(), reason);
    // The log itself tells of the failure too. This has to be read before more is sent, as later
    // requests would become the last entry.
    QVERIFY2(f.lastMeaning().startsWith(
                 QStringLiteral("recording to %1 failed: ").arg(QDir::toNativeSeparators(path))),
             qPrintable(f.lastMeaning()));
    // The log goes on taking entries after the recording has stopped. They must neither raise the
    // signal a second time nor start the writing again.
    for (int i = 0; i < 100; ++i)
        f.sent(Sent::StatusRequest, "\x05");
    QCOMPARE(failed.size(), fullAtStart ? 0 : 1);
    if (fullAtStart)
        return;
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray kept = file.readAll();
    QVERIFY(kept.size() > 0 && kept.size() <= 1000);
    QVERIFY2(kept.endsWith('\n'), kept.constData());
    // A whole line has eight fields and so 7 tabs. The empty piece is what split gives after the
    // final newline.
    for (const QByteArray &line : kept.split('\n'))
        QVERIFY2(line.isEmpty() || line.count('\t') == 7, line.constData());
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(kept);
    QVERIFY2(!utf8.hasError(), "a character cut in two"); // a line taken back whole
    QVERIFY(!text.isEmpty());
}

void TestLogFile::saveOnAFullDiskLeavesTheEarlierFile()
{
    LineLogPlay f;
    // A hundred entries make the log far larger than the 1000 bytes allowed below, so the save
    // must fail part of the way.
    for (int i = 0; i < 50; ++i) {
        f.sent(Sent::StatusRequest, "\x05");
        f.received("\x11");
    }
    TfrmMonitor monitor(&f.session);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.log"));
    const QByteArray earlier("an earlier save, whole\n");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(earlier), earlier.size());
    // Closing flushes the earlier text to the disk before the limit is set, and lets the same
    // object be opened again for reading.
    file.close();
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    {
        const DiskFullAt full(1000);
        QVERIFY(full.isSet());
        QVERIFY(!monitor.saveTo(path));
    }
    QCOMPARE(answerer.boxes().size(), 1);
    // The limit shows as EFBIG, a file grown too large, and the box must pass on the system's own
    // words for it.
    QCOMPARE(answerer.boxes().front().text,
             QStringLiteral("The log could not be saved to %1.\n%2")
                 .arg(path, QString::fromLocal8Bit(std::strerror(EFBIG))));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), earlier);
    // Hidden entries are listed as well, so a half-written temporary file left beside the log
    // would be found.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("line.log")});
}

void TestLogFile::saveIntoAFifoWritesIntoIt_data()
{
    QTest::addColumn<bool>("read"); // a program has the FIFO open for reading

    QTest::newRow("a program reads it") << true;
    QTest::newRow("nobody reads it") << false;
}

void TestLogFile::saveIntoAFifoWritesIntoIt()
{
    QFETCH(bool, read);
    LineLogPlay f;
    f.sent(Sent::StatusRequest, "\x05");
    f.received("\x11");
    TfrmMonitor monitor(&f.session);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.fifo"));
    const QByteArray name = QFile::encodeName(path);
    QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    // With O_NONBLOCK the open returns at once though nothing writes yet. A blocking open would
    // wait for a writer, and the writer is this same thread, further down.
    const int reader = read ? ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    QCOMPARE(reader >= 0, read);
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    QCOMPARE(monitor.saveTo(path), read);
    struct stat after
    {
    };
    // A save that wrote a new file and renamed it over the path would leave a regular file here,
    // and the reading program would get nothing.
    QCOMPARE(::stat(name.constData(), &after), 0);
    QVERIFY(S_ISFIFO(after.st_mode));
    if (!read) {
        QCOMPARE(answerer.boxes().size(), 1);
        QCOMPARE(answerer.boxes().front().text,
                 QStringLiteral("The log could not be saved to %1.\nno program reads the FIFO")
                     .arg(path));
        return;
    }
    QCOMPARE(answerer.boxes().size(), 0);
    QByteArray saved(4096, '\0');
    // The bytes wait in the FIFO after the save has ended because this end is still open, so one
    // read afterwards is enough to see the header.
    const ssize_t n = ::read(reader, saved.data(), saved.size());
    ::close(reader);
    QVERIFY(n > 0);
    QVERIFY2(saved.startsWith("# labeller-record 1\t"), saved.left(100).constData());
}

QTEST_MAIN(TestLogFile)
#include "tst_logfile.moc"
