#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QSocketNotifier;
class QTimer;

// Plays the labeller on the master side of a pseudo-terminal: the tester opens devicePath()
// as its serial port. ENQ is answered with the current status byte, each STX..ETX frame with
// the frame reply; everything received is recorded with a monotonic timestamp.
class SimLabeller : public QObject
{
    Q_OBJECT

public:
    struct Message
    {
        QByteArray bytes;
        qint64 atNs = 0; // steady clock, when its last byte was on the line
        // Replies still on their way (see setReplyDelayMs) when it arrived: a client that pairs
        // each reply with its request never sends a frame while one is owed.
        int repliesOwed = 0;
    };

    explicit SimLabeller(QObject *parent = nullptr); // throws std::runtime_error
    ~SimLabeller() override;

    QString devicePath() const { return m_devicePath; }
    // A symbolic link that follows the device across reopen(); replaced if it exists.
    void setLink(const QString &linkPath);

    quint8 status() const { return m_status; }
    void setStatus(quint8 status) { m_status = status; }
    // Frames get this byte; without one they get the current status.
    void setFrameReply(std::optional<quint8> reply) { m_frameReply = reply; }
    // A printer that takes frames without a word (ENQ is still answered).
    void setAnswerFrames(bool answer) { m_answerFrames = answer; }
    void setSilent(bool silent) { m_silent = silent; }
    void setReplyDelayMs(int ms) { m_replyDelayMs = ms; }
    // Replies on their way (see setReplyDelayMs): answers to messages received, not yet sent.
    int repliesOwed() const { return m_repliesOwed; }
    // A printer less polite than the rules above: for each message received, the bytes it
    // answers with and after how long (each after the message has arrived, paced as any reply).
    // Nothing in the list: no answer. Without a script the rules above hold.
    struct Answer
    {
        QByteArray bytes;
        int delayMs = 0;
        bool owed = true; // false for a stray byte: no client should wait for it
        // In place of delayMs: the printer's own time, from the message's last bit on a line at
        // the tester's baud to the answer's first byte, as a record measured it.
        std::optional<qint64> waitNs = std::nullopt;
    };
    using Script = std::function<QList<Answer>(const QByteArray &message)>;
    void setScript(Script script) { m_script = std::move(script); }
    // Bytes take 10 bit times each way at the baud the tester set, as on a real line.
    void setPacing(bool on) { m_pacing = on; }
    int baud() const;
    // A printer that stops taking bytes: what the tester writes piles up in its queues.
    void setReading(bool on);

    // What is on its way either way, in the pseudo-terminal or here, goes unread: a new client
    // starts on a quiet line.
    void discardQueued();

    // Bytes to the tester, unsolicited.
    void send(const QByteArray &bytes);
    void sendGarbage(int count);

    // The far end drops the line, as an unplugged cable does.
    void hangUp();
    bool isHungUp() const { return m_master < 0; }
    // The device goes away for good, as when the simulator is killed: its number (held since a
    // hang-up too) is free for the next program that asks for a pseudo-terminal, and the link,
    // if any, stays behind, leading to whatever gets that number.
    void vanish();
    // The device comes back, as a new pseudo-terminal (and the link, if any, follows it).
    void reopen();

    const QList<Message> &messages() const { return m_messages; }
    qsizetype countOf(const QByteArray &bytes) const;
    // The messages that were frames (STX first), in order.
    QList<Message> framesReceived() const;
    QByteArrayList frameBytesReceived() const;
    void clearMessages() { m_messages.clear(); }

Q_SIGNALS:
    void messageReceived(const QByteArray &bytes);

private:
    void openPty();
    void closePty();
    void releaseHeldNumber();
    void readMaster();
    void flushOutput();
    void finishMessage(qint64 atNs);
    void reply(const QByteArray &bytes, int delayMs, qint64 messageEndNs, bool owed = true);
    // At dueNs on the steady clock, to the microsecond where precise.
    void replyAt(const QByteArray &bytes, qint64 dueNs, bool owed, bool precise);
    qint64 byteTimeNs() const;

    int m_master = -1;
    int m_slave = -1; // held open so the master never sees a hang-up of its own
    // The slave of a device that hung up, until it comes back: the system frees a pseudo-
    // terminal's number only once its last end is closed, and would give it at once to the next
    // program that asks (a tester beside us on the machine), whose device would then stand at
    // our old node. Held, the number stays ours, the node is gone, and the old link leads
    // nowhere, as a pulled cable's does.
    int m_heldSlave = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QString m_devicePath;
    QString m_linkPath;

    quint8 m_status = 0x11;
    std::optional<quint8> m_frameReply;
    bool m_silent = false;
    bool m_answerFrames = true;
    int m_replyDelayMs = 0;
    Script m_script;
    bool m_pacing = false;
    int m_repliesOwed = 0;

    QTimer *m_frameIdle = nullptr; // ends a frame that never gets its ETX
    QByteArray m_pending; // message being received
    bool m_inFrame = false;
    qint64 m_lineFreeAtNs = 0; // when the last received byte finishes, with pacing
    QByteArray m_output; // waiting for room in the pty
    QList<Message> m_messages;
};
