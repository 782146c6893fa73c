#pragma once

#include "serial/SystemPort.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class QProcess;

// The simulated labeller as a test on either system sees it: labeller-sim on the far side of two
// port names, the printer's line and its control line, the latter opened through our own
// SystemPort. Without LABELLER_TEST_PORT it is a labeller-sim of its own, a child process whose
// links are in a temporary folder; with it (under Wine, where scripts/windows maps COM ports onto
// a simulator it started) it is the one behind LABELLER_TEST_PORT and LABELLER_TEST_CONTROL_PORT,
// reset to how it started. Each setter returns once the simulator has taken the command; each
// query, once every message it read before the query has been reported.
class SimLine : public QObject
{
    Q_OBJECT

public:
    struct Message
    {
        QByteArray bytes;
        // Replies still on their way when it arrived (see SimLabeller::Message).
        int repliesOwed = 0;
    };

    explicit SimLine(QObject *parent = nullptr);
    ~SimLine() override;

    // What the tester opens as the printer.
    QString portName() const { return m_portName; }

    void setStatus(quint8 status);
    // Frames get this byte; without one they get the current status.
    void setFrameReply(std::optional<quint8> reply);
    void setAnswerFrames(bool answer);
    void setSilent(bool silent);
    void setReplyDelayMs(int ms);
    // A printer that stops taking bytes: what the tester writes piles up in its queues.
    void setReading(bool on);
    // Bytes to the tester, unsolicited.
    void send(const QByteArray &bytes);
    void sendGarbage(int count);
    void clearMessages();

    QList<Message> messages();
    qsizetype countOf(const QByteArray &bytes);
    // The messages that were frames (STX first), in order.
    QList<Message> framesReceived();
    QByteArrayList frameBytesReceived();

    // A command as labeller-sim takes it ("status 1c"); returns once it is taken.
    void command(const QString &line);

Q_SIGNALS:
    // As each report comes in on the control line, in the order received.
    void messageReceived(const QByteArray &bytes);

private:
    void startOwnSimulator();
    void openControl(const QString &port);
    void readControl();
    void take(const QByteArray &line);
    [[noreturn]] void fail(const QString &why) const;

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    SystemPort m_control;
    QString m_portName;
    QByteArray m_received;
    quint64 m_firstId = 0; // of our first command: the answers before it are an earlier client's
    quint64 m_nextId = 0;
    std::optional<quint64> m_answered; // the last of our commands answered
    std::optional<quint64> m_clearedBy;
    QList<Message> m_messages;
};
