#include "support/SimLine.h"

#include "printer/Protocol.h"
#include "session/EventWait.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>

using namespace std::chrono_literals;

namespace {

// Generous: a simulator that has not answered in this time is not going to.
constexpr auto kAnswerTime = 20s;

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

SimLine::SimLine(QObject *parent)
    : QObject(parent)
{
    connect(&m_control, &SystemPort::readyRead, this, &SimLine::readControl);
    connect(&m_control, &SystemPort::lost, this, [this](const QString &reason) {
        fail(QStringLiteral("control line lost: ") + reason);
    });
    const QString given = qEnvironmentVariable("LABELLER_TEST_PORT");
    if (given.isEmpty()) {
        startOwnSimulator();
    } else {
        const QString control = qEnvironmentVariable("LABELLER_TEST_CONTROL_PORT");
        if (control.isEmpty())
            fail(QStringLiteral("LABELLER_TEST_PORT is set, LABELLER_TEST_CONTROL_PORT is not"));
        m_portName = given;
        openControl(control);
    }
    // Numbers of our own: what an earlier client left unread on the line is told apart.
    m_firstId = QRandomGenerator::global()->bounded(1u << 30) * 1000ull;
    m_nextId = m_firstId;
    command(QStringLiteral("reset"));
}

SimLine::~SimLine()
{
    if (m_process) {
        m_control.close(true);
        m_process->terminate();
        if (!m_process->waitForFinished(10'000))
            m_process->kill();
        return;
    }
    // The simulator outlives us: the next client, or the next program, finds it as started.
    command(QStringLiteral("reset"));
    m_control.close(true);
}

void SimLine::startOwnSimulator()
{
    m_process = std::make_unique<QProcess>();
    m_portName = m_dir.filePath(QStringLiteral("printer"));
    const QString control = m_dir.filePath(QStringLiteral("control"));
    m_process->start(QCoreApplication::applicationDirPath() + QStringLiteral("/../labeller-sim"),
                     {QStringLiteral("--quiet"), QStringLiteral("--link"), m_portName,
                      QStringLiteral("--control"), control});
    // Its second line says the control line is there, the printer's link made before it.
    QByteArray said;
    EventWait wait;
    wait.wakeOn(m_process.get(), &QProcess::readyReadStandardOutput);
    wait.wakeOn(m_process.get(), &QProcess::finished);
    wait.until(
        [&] {
            said += m_process->readAllStandardOutput();
            return said.contains("\ncontrol ") || m_process->state() == QProcess::NotRunning;
        },
        kAnswerTime);
    if (!said.contains("\ncontrol "))
        fail(QStringLiteral("labeller-sim did not start: ")
             + QString::fromLocal8Bit(said + m_process->readAllStandardError()));
    openControl(control);
}

void SimLine::openControl(const QString &port)
{
    if (const auto failure = m_control.open(port, 19200))
        fail(QStringLiteral("cannot open the control line %1: %2").arg(port, failure->reason));
}

void SimLine::command(const QString &line)
{
    const quint64 id = m_nextId++;
    m_control.write(QByteArray::number(id) + ' ' + line.toUtf8() + '\n');
    EventWait wait;
    wait.wakeOn(&m_control, &SystemPort::readyRead);
    // Answers are read on readyRead (readControl), also when a nested wait takes it.
    const auto answered = [&] {
        return m_answered && *m_answered >= id;
    };
    if (wait.until(answered, kAnswerTime) != EventWait::Result::Done)
        fail(QStringLiteral("labeller-sim did not take \"%1\"").arg(line));
}

void SimLine::readControl()
{
    m_received += m_control.readAll();
    // A line at a time off the front, so that lines read by a nested call are still taken in
    // their order.
    for (qsizetype end = m_received.indexOf('\n'); end >= 0; end = m_received.indexOf('\n')) {
        const QByteArray line = m_received.left(end).trimmed();
        m_received.remove(0, end + 1);
        take(line);
    }
}

void SimLine::take(const QByteArray &line)
{
    const QList<QByteArray> words = line.split(' ');
    if (words.size() >= 2 && words[0] != "rx") {
        bool isNumber = false;
        const quint64 id = words[0].toULongLong(&isNumber);
        if (!isNumber || id < m_firstId || id >= m_nextId || (!m_answered && id != m_firstId))
            return; // an earlier client's
        if (words[1] != "ok")
            fail(QStringLiteral("labeller-sim refused a command: ") + QString::fromUtf8(line));
        m_answered = id;
        if (m_clearedBy == id)
            m_messages.clear();
        return;
    }
    if (!m_answered || words.size() != 4)
        return; // a report from before our reset
    Message message{QByteArray::fromHex(words[3]), words[2].toInt()};
    m_messages.append(message);
    // Announced from the event loop, not from within the port's readyRead: Qt does not emit that
    // again while it runs, and a handler that waits for a command's answer would wait in vain.
    QMetaObject::invokeMethod(
        this, [this, bytes = message.bytes] { Q_EMIT messageReceived(bytes); },
        Qt::QueuedConnection);
}

void SimLine::fail(const QString &why) const
{
    qFatal("%s", qPrintable(why));
}

void SimLine::setStatus(quint8 status)
{
    command(QStringLiteral("status ") + hex(QByteArray(1, char(status))));
}

void SimLine::setFrameReply(std::optional<quint8> reply)
{
    command(QStringLiteral("frame-reply ")
            + (reply ? hex(QByteArray(1, char(*reply))) : QStringLiteral("none")));
}

void SimLine::setAnswerFrames(bool answer)
{
    command(answer ? QStringLiteral("answer-frames on") : QStringLiteral("answer-frames off"));
}

void SimLine::setSilent(bool silent)
{
    command(silent ? QStringLiteral("silent") : QStringLiteral("talk"));
}

void SimLine::setReplyDelayMs(int ms)
{
    command(QStringLiteral("delay %1").arg(ms));
}

void SimLine::setReading(bool on)
{
    command(on ? QStringLiteral("reading on") : QStringLiteral("reading off"));
}

void SimLine::send(const QByteArray &bytes)
{
    command(QStringLiteral("send ") + hex(bytes));
}

void SimLine::sendGarbage(int count)
{
    command(QStringLiteral("garbage %1").arg(count));
}

void SimLine::clearMessages()
{
    // Forgotten as its answer is read: the reports after it in the same read stay.
    m_clearedBy = m_nextId;
    command(QStringLiteral("clear"));
}

QList<SimLine::Message> SimLine::messages()
{
    command(QStringLiteral("sync"));
    return m_messages;
}

qsizetype SimLine::countOf(const QByteArray &bytes)
{
    const QList<Message> all = messages();
    return std::count_if(all.cbegin(), all.cend(),
                         [&](const Message &m) { return m.bytes == bytes; });
}

QList<SimLine::Message> SimLine::framesReceived()
{
    QList<Message> frames;
    for (const Message &m : messages())
        if (m.bytes.startsWith(printer::kStx))
            frames.append(m);
    return frames;
}

QByteArrayList SimLine::frameBytesReceived()
{
    QByteArrayList bytes;
    for (const Message &m : framesReceived())
        bytes.append(m.bytes);
    return bytes;
}
