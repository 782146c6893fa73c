#pragma once

#include "session/PrinterSession.h"

#include "session/LineLog.h"

#include <array>

// Writes what the session announces to the log as facts: each message with what it was for, each
// arrival with what its bytes answered (the ledger's pairing, by the log's entry numbers), and
// the session's events. It only listens to the session, never asks it anything; the words are
// LineMeaning's, made when an entry is read.
class SessionLogger : public QObject
{
    Q_OBJECT

public:
    SessionLogger(PrinterSession *session, LineLog *log, QObject *parent = nullptr);

private:
    void sent(PrinterSession::Sent kind, const QByteArray &bytes, qint64 atNs,
              const MessageLedger::Message &message);
    void received(const QByteArray &bytes, qint64 atNs, const MessageLedger::Arrival &arrival);
    void pollUnanswered();
    // A message as the log keeps it, with the entry that wrote it when that is still known.
    LineLog::Said said(const MessageLedger::Message &message) const;
    qint64 seqOf(qint64 id) const;
    // What the ledger found unanswered since, each an event of its own.
    void logUnanswered();

    LineLog *m_log = nullptr;
    MessageLedger *m_ledger = nullptr;
    // The entries of the last messages written, by ledger id modulo their number: an answer
    // comes long before so many more messages have gone.
    struct Written
    {
        qint64 id = 0;
        qint64 seq = -1;
    };
    std::array<Written, 256> m_written{};
    int m_lastStatus = -2;
    int m_polls = 0; // status requests since the port opened
    // The last status request: shown only if its answer is news.
    struct
    {
        qint64 id = -1;
        qint64 seq = -1;
    } m_statusRequest;
    // The entry of unrequested bytes that more may join.
    struct
    {
        qint64 seq = -1;
        qint64 atNs = 0;
        qsizetype bytes = 0;
    } m_unrequested;
    QString m_file; // of the running download
};
