#include "session/LogFile.h"

#include "printer/Commands.h"
#include "session/PrinterSession.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

namespace logformat {

namespace {

const QString kToPrinter = QStringLiteral("→ printer");
const QString kFromPrinter = QStringLiteral("← printer");
constexpr auto kTimeFormat = "yyyy-MM-dd HH:mm:ss.zzz";

} // namespace

QString direction(const LineLog::Entry &entry)
{
    switch (entry.direction) {
    case LineLog::Direction::ToPrinter:
        return kToPrinter;
    case LineLog::Direction::FromPrinter:
        return kFromPrinter;
    case LineLog::Direction::Event:
        break;
    }
    return entry.writer;
}

QString delta(qint64 deltaNs)
{
    if (deltaNs < 0)
        return {};
    return QStringLiteral("+%1 ms").arg(double(deltaNs) / 1e6, 0, 'f', 1);
}

QString line(const LineLog::Entry &entry)
{
    return QStringList{entry.time.toString(QString::fromLatin1(kTimeFormat)),
                       delta(entry.deltaNs),
                       direction(entry),
                       printer::hexBytes(entry.bytes),
                       printer::readableBytes(entry.bytes),
                       entry.meaning}
        .join(u'\t');
}

bool save(const LineLog &log, QIODevice &device)
{
    for (qint64 seq = log.firstSeq(); seq < log.endSeq(); ++seq)
        if (device.write((line(log.entry(seq)) + u'\n').toUtf8()) < 0)
            return false;
    return true;
}

namespace {

// What an event was, by the words the tester writes for it.
LineLog::Happened happenedOf(const QString &text)
{
    using Happened = LineLog::Happened;
    if (connectedBaud(text))
        return Happened::Connected;
    static const QList<std::pair<QRegularExpression, Happened>> kWords{
        {QRegularExpression(QStringLiteral("^Connect (to COM\\d+ )?failed: ")),
         Happened::ConnectFailed},
        {QRegularExpression(QStringLiteral("^disconnected$")), Happened::Disconnected},
        {QRegularExpression(QStringLiteral("^port lost: ")), Happened::PortLost},
        {QRegularExpression(QStringLiteral("^no answer: printer offline$")), Happened::Offline},
        {QRegularExpression(QStringLiteral("^download of .* started \\(")),
         Happened::DownloadStarted},
        {QRegularExpression(QStringLiteral("^no answer to frame \\d+ in time$")),
         Happened::FrameTimedOut},
        {QRegularExpression(
             QStringLiteral("^(Retry|Cancel): frame \\d+ |^frame \\d+ answered while")),
         Happened::RetryAnswered},
        {QRegularExpression(QStringLiteral("^download ended: ")), Happened::DownloadEnded},
        {QRegularExpression(QStringLiteral("^recording to .* started$")),
         Happened::RecordingStarted},
        {QRegularExpression(QStringLiteral("^recording to .* (ended$|failed: )")),
         Happened::RecordingEnded},
    };
    for (const auto &[words, happened] : kWords)
        if (words.match(text).hasMatch())
            return happened;
    return Happened::Note;
}

// What a message to the printer was for, by its bytes and words; none for one the tester does
// not send.
std::optional<LineLog::Said> saidOf(const QByteArray &bytes, const QString &meaning, QString *file)
{
    using Sent = LineLog::Sent;
    static const QRegularExpression kFrame(
        QStringLiteral("^frame (\\d+) of (.*) \\(\\d+ bytes\\)(, again)?$"));
    if (const QRegularExpressionMatch frame = kFrame.match(meaning); frame.hasMatch()) {
        *file = frame.captured(2);
        return LineLog::Said{Sent::FormatFrame, frame.captured(1).toInt(),
                             frame.captured(3).isEmpty() ? 0 : 1, -1};
    }
    if (meaning.startsWith(u"bytes of your own"))
        return LineLog::Said{Sent::Raw, 0, 0, -1};
    const QString described = printer::describeMessage(bytes);
    if (described == u"status request")
        return LineLog::Said{Sent::StatusRequest, 0, 0, -1};
    if (described.startsWith(u"print label"))
        return LineLog::Said{
            meaning.endsWith(u"(Print Single)") ? Sent::PrintSingle : Sent::AutoPrint, 0, 0, -1};
    if (printer::commandOf(bytes))
        return LineLog::Said{Sent::Command, 0, 0, -1};
    return std::nullopt;
}

} // namespace

std::optional<qint64> Reader::msOf(QStringView text)
{
    // yyyy-MM-dd HH:mm:ss.zzz
    if (text.size() != 23 || text.at(4) != u'-' || text.at(7) != u'-' || text.at(10) != u' '
        || text.at(13) != u':' || text.at(16) != u':' || text.at(19) != u'.')
        return std::nullopt;
    const auto number = [&text](qsizetype at, qsizetype length) {
        bool ok = false;
        const int value = text.mid(at, length).toInt(&ok);
        return ok ? value : -1;
    };
    const int minute = number(14, 2);
    const int second = number(17, 2);
    const int milli = number(20, 3);
    if (minute < 0 || minute > 59 || second < 0 || second > 59 || milli < 0)
        return std::nullopt;
    // The local clock's hour is worked out once: a log holds thousands of lines an hour.
    const QStringView hour = text.left(13);
    if (hour != m_hour) {
        const QDate date(number(0, 4), number(5, 2), number(8, 2));
        const int h = number(11, 2);
        if (!date.isValid() || h < 0 || h > 23)
            return std::nullopt;
        m_hour = hour.toString();
        m_hourMs = QDateTime(date, QTime(h, 0)).toMSecsSinceEpoch();
    }
    return m_hourMs + qint64(minute) * 60'000 + qint64(second) * 1000 + milli;
}

std::optional<LineLog::Entry> Reader::read(const QString &line, QString *error)
{
    const auto refuse = [error](const QString &expected) -> std::optional<LineLog::Entry> {
        *error = QStringLiteral("expected %1").arg(expected);
        return std::nullopt;
    };
    if (line.trimmed().isEmpty())
        return std::nullopt;
    const QStringList columns = line.split(u'\t');
    if (columns.size() < 6)
        return refuse(QStringLiteral("6 columns separated by tabs (time, since, way, hex, text, "
                                     "meaning), found %1")
                          .arg(columns.size()));
    LineLog::Entry entry;
    const std::optional<qint64> ms = msOf(columns.at(0));
    if (!ms)
        return refuse(QStringLiteral("a date and time (%1) in the first column, found \"%2\"")
                          .arg(QString::fromLatin1(kTimeFormat), columns.at(0)));
    entry.time = QDateTime::fromMSecsSinceEpoch(*ms);
    const QString &sinceText = columns.at(1);
    bool sinceRead = false;
    const double sinceMs = sinceText.startsWith(u'+') && sinceText.endsWith(QStringLiteral(" ms"))
        ? QStringView(sinceText).mid(1, sinceText.size() - 4).toDouble(&sinceRead)
        : 0;
    if (!sinceText.isEmpty() && (!sinceRead || sinceMs < 0))
        return refuse(QStringLiteral("the time since the entry before (\"+1.5 ms\") in the second "
                                     "column, found \"%1\"")
                          .arg(sinceText));
    // A line without it (the first, or one continued) goes by the clock.
    m_atNs += sinceRead ? qint64(sinceMs * 1e6) : (m_lastMs ? (*ms - *m_lastMs) * 1'000'000 : 0);
    m_lastMs = ms;
    entry.atNs = m_atNs;
    if (!printer::isHexBytes(columns.at(3)))
        return refuse(QStringLiteral("bytes in hex (\"05 1C\") in the fourth column, found \"%1\"")
                          .arg(columns.at(3)));
    entry.bytes = QByteArray::fromHex(columns.at(3).toLatin1());
    entry.meaning = columns.mid(5).join(u'\t');
    entry.seq = m_seq;
    const QString &way = columns.at(2);
    if (way == kToPrinter) {
        entry.direction = LineLog::Direction::ToPrinter;
        const auto said = saidOf(entry.bytes, entry.meaning, &entry.file);
        if (!said)
            return refuse(
                QStringLiteral("a message the tester sends, found \"%1\"").arg(entry.meaning));
        entry.said = *said;
        entry.said.seq = m_seq;
        const qint64 offWireNs = m_atNs + MessageLedger::wireTimeNs(entry.bytes.size(), m_baud);
        m_pending.push_back(
            {m_seq, entry.said, entry.meaning,
             offWireNs + std::chrono::nanoseconds(PrinterSession::kPollInterval).count()});
        if (m_pending.size() > 256)
            m_pending.pop_front();
    } else if (way == kFromPrinter) {
        entry.direction = LineLog::Direction::FromPrinter;
        if (entry.bytes.isEmpty())
            return refuse(QStringLiteral("the bytes of an answer in the fourth column"));
        // What was owed no longer is once its time ran out, as in the session's ledger.
        std::erase_if(m_pending, [this](const Pending &pending) {
            return pending.said.kind != LineLog::Sent::FormatFrame && pending.owedUntilNs < m_atNs;
        });
        // "answer 0x11 Ok", "answer to frame 3: 0x11 Ok; 0x0B answers status request; ..."
        static const QRegularExpression kFirst(
            QStringLiteral("^answer (to (.*): )?0x[0-9A-F]{2} "));
        static const QRegularExpression kMore(
            QStringLiteral("; 0x[0-9A-F]{2} answers (.*?)(?=; |$)"));
        // Most are a status request's answer alone.
        if (entry.meaning.startsWith(QStringLiteral("answer 0x"))
            && !entry.meaning.contains(u';')) {
            entry.answered.append(take(QStringLiteral("status request")).value_or(LineLog::Said{}));
        } else if (const QRegularExpressionMatch first = kFirst.match(entry.meaning);
                   first.hasMatch()) {
            const QString what = first.captured(2).isEmpty() ? QStringLiteral("status request")
                                                             : first.captured(2);
            entry.answered.append(take(what).value_or(LineLog::Said{}));
            for (auto more = kMore.globalMatch(entry.meaning); more.hasNext();)
                entry.answered.append(take(more.next().captured(1)).value_or(LineLog::Said{}));
        }
    } else {
        entry.direction = LineLog::Direction::Event;
        entry.writer = way;
        entry.text = entry.meaning;
        entry.happened = happenedOf(entry.text);
        if (entry.happened == LineLog::Happened::Connected) {
            m_pending.clear();
            m_baud = connectedBaud(entry.text).value_or(m_baud);
        }
    }
    ++m_seq;
    return entry;
}

std::optional<LineLog::Said> Reader::take(const QString &what)
{
    using Sent = LineLog::Sent;
    static const QRegularExpression kFrame(QStringLiteral("^frame (\\d+)(, sent again)?$"));
    const QRegularExpressionMatch frame = kFrame.match(what);
    const auto matches = [&](const Pending &pending) {
        if (frame.hasMatch())
            return pending.said.kind == Sent::FormatFrame
                && pending.said.frame == frame.captured(1).toInt();
        if (what == u"status request")
            return pending.said.kind == Sent::StatusRequest;
        return pending.what == what;
    };
    const auto found = std::find_if(m_pending.begin(), m_pending.end(), matches);
    if (found == m_pending.end())
        return std::nullopt;
    const LineLog::Said said = found->said;
    m_pending.erase(found);
    return said;
}

std::optional<int> connectedBaud(const QString &text)
{
    static const QRegularExpression kBaud(QStringLiteral("^connected to .* at (\\d+) baud$"));
    const QRegularExpressionMatch rate = kBaud.match(text);
    if (!rate.hasMatch() || rate.captured(1).toInt() <= 0)
        return std::nullopt;
    return rate.captured(1).toInt();
}

bool read(const QString &path, const std::function<void(const LineLog::Entry &)> &each,
          QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    Reader reader;
    qint64 number = 0;
    while (!file.atEnd()) {
        const QByteArray bytes = file.readLine();
        ++number;
        QString why;
        const auto entry
            = reader.read(QString::fromUtf8(bytes).chopped(bytes.endsWith('\n') ? 1 : 0), &why);
        if (!why.isEmpty()) {
            *error = QStringLiteral("%1:%2: %3").arg(path).arg(number).arg(why);
            return false;
        }
        if (entry)
            each(*entry);
    }
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace logformat

LogRecorder::LogRecorder(LineLog *log, QObject *parent)
    : QObject(parent)
    , m_log(log)
{
    connect(m_log, &LineLog::appended, this, [this](qint64 seq) {
        if (m_file.isOpen())
            write(logformat::line(m_log->entry(seq)));
    });
    // An entry already written stays so: what came on to it is a line of its own.
    connect(m_log, &LineLog::extended, this,
            [this](qint64 seq, const QByteArray &more, qint64 atNs) {
                if (!m_file.isOpen())
                    return;
                LineLog::Entry entry = m_log->entry(seq);
                entry.deltaNs = -1;
                entry.atNs = atNs;
                entry.bytes = more;
                entry.meaning += tr(", continued");
                write(logformat::line(entry));
            });
}

LogRecorder::~LogRecorder()
{
    stop();
}

bool LogRecorder::start(const QString &path, QString *error)
{
    stop();
    m_file.setFileName(path);
    m_failure.clear();
    // Unbuffered, so that every line is on its way once written and a full disk is found at the
    // line it cut, which can then be taken back whole.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        if (error)
            *error = m_file.errorString();
        return false;
    }
    m_whole = m_file.size();
    // A file that takes not even the first line is the caller's to report, as one not opened.
    m_starting = true;
    m_log->addEvent(tr("recording to %1 started").arg(QDir::toNativeSeparators(path)),
                    LineLog::Happened::RecordingStarted);
    m_starting = false;
    if (!m_file.isOpen()) {
        if (error)
            *error = m_failure;
        return false;
    }
    Q_EMIT recordingChanged(true, path);
    return true;
}

void LogRecorder::stop()
{
    if (!m_file.isOpen())
        return;
    m_log->addEvent(tr("recording to %1 ended").arg(QDir::toNativeSeparators(path())),
                    LineLog::Happened::RecordingEnded);
    if (!m_file.isOpen())
        return; // its last line failed, and said so
    if (!m_file.flush()) {
        fail();
        return;
    }
    m_file.close();
    Q_EMIT recordingChanged(false, path());
}

void LogRecorder::write(const QString &line)
{
    const QByteArray bytes = (line + u'\n').toUtf8();
    if (m_file.write(bytes) != bytes.size()) {
        fail();
        return;
    }
    m_whole += bytes.size();
}

void LogRecorder::fail()
{
    m_failure = m_file.errorString();
    // A line cut by a full disk would end the file in the middle of a character.
    m_file.resize(m_whole);
    m_file.close();
    m_log->addEvent(
        tr("recording to %1 failed: %2").arg(QDir::toNativeSeparators(path()), m_failure),
        LineLog::Happened::RecordingEnded);
    if (m_starting)
        return;
    Q_EMIT recordingChanged(false, path());
    Q_EMIT failed(m_failure);
}
