#pragma once

#include "session/LineLog.h"
#include "support/SessionPlay.h"

#include <QByteArray>
#include <QStringList>

// The line log of a session that is never opened: the test plays the session's announcements,
// a millisecond apart unless told.
struct LineLogPlay : SessionPlay
{
    LineLog &log = *session.lineLog();

    void sent(PrinterSession::Sent kind, const QByteArray &bytes, qint64 afterMs = 1, int frame = 0,
              int attempt = 0);
    void received(const QByteArray &bytes, qint64 afterMs = 1);
    // Every entry as Save writes it, held back ones too, after the header.
    QStringList lines() const;
    // The words for a person, the record's last column.
    QString lastMeaning() const;
};

// The label Print Single sends on 5 February 2025 at 14:30.
extern const QByteArray kLabel;
