#pragma once

#include "session/PrinterSession.h"
#include "session/SessionLogger.h"

#include <QByteArray>

// A session that is never opened, whose announcements a test plays as the session makes them:
// each message written and each arrival paired by the session's own ledger, on a clock of the
// test's own, written to the session's log as the window has it written.
struct SessionPlay
{
    PrinterSession session;
    SessionLogger logger{&session, session.lineLog()};
    qint64 atNs = 1'000'000'000;

    void sent(PrinterSession::Sent kind, const QByteArray &bytes, qint64 afterNs, int frame = 0,
              int attempt = 0);
    void received(const QByteArray &bytes, qint64 afterNs);
};
