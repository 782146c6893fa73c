#pragma once

#include "session/PrinterSession.h"

#include <QHash>

class LineLog;

// Says what each thing the session announces means to the labeller and writes it to the log:
// "answer to frame 3: 0x11 Ok", "port lost: ...", the download's end. It only listens to the
// session, never asks it anything; the pairing of answers is the ledger's.
class LineDecoder : public QObject
{
    Q_OBJECT

public:
    LineDecoder(PrinterSession *session, LineLog *log, QObject *parent = nullptr);

private:
    void sent(PrinterSession::Sent kind, const QByteArray &bytes, qint64 atNs,
              const MessageLedger::Message &message);
    void received(const QByteArray &bytes, qint64 atNs, const MessageLedger::Arrival &arrival);
    void pollUnanswered();
    // "frame 3", "set speed 60": what an answer answered.
    QString answeredWhat(const MessageLedger::Message &message);

    LineLog *m_log = nullptr;
    // What the messages still owed an answer said, by ledger id (status requests and frames
    // are told by their kind).
    static constexpr qsizetype kWhatKept = 256;
    QHash<qint64, QString> m_what;
    int m_lastStatus = -2;
    int m_polls = 0; // status requests since the port opened
    // The last status request: shown only if its answer is news.
    struct
    {
        qint64 id = -1;
        qint64 seq = -1;
    } m_statusRequest;
    QString m_file; // of the running download
};
