#pragma once

#include "record/Record.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>

// A record written by hand, line by line, in the file's own format: what a record from the field
// holds, for the readers' tests. Times are ms after start; entries are numbered from 0.
class RecordExcerpt
{
public:
    explicit RecordExcerpt(const QDateTime &start);

    // A message to the printer with its facts ("kind=status"); returns its entry number.
    qint64 sent(double atMs, const QByteArray &bytes, const QString &facts);
    qint64 status(double atMs) { return sent(atMs, "\x05", QStringLiteral("kind=status")); }
    // Bytes from the printer with their facts ("answers=3 waitUs=2000", "" for none).
    qint64 received(double atMs, const QByteArray &bytes, const QString &facts);
    // One byte answering the message seq, waitUs after its last bit left the line.
    qint64 answer(double atMs, char byte, qint64 seq, qint64 waitUs);
    // An event with its facts ("event=connected device=/dev/ttyUSB0 baud=9600").
    qint64 event(double atMs, const QString &facts, const QString &words = QString());
    // Status requests every 500 ms from atMs on, each answered 10 ms later.
    void polls(double atMs, int count, quint8 status);
    // A raw line, as damage or another program might leave it.
    void line(const QString &text) { m_lines.append(text); }
    // The wall clock set back (negative) or forward by ms from now on; the steady column runs on.
    void setWallClock(double ms) { m_wallMs += ms; }

    QByteArray text() const;
    // Every entry as the reader gives it; fails the test on a line refused.
    QList<record::Entry> entries() const;
    QDateTime at(double ms) const { return m_start.addMSecs(qint64(ms)); }

private:
    qint64 add(double atMs, const char *way, const QByteArray &bytes, const QString &facts);

    QDateTime m_start;
    double m_wallMs = 0; // the wall column's offset from the steady one
    QStringList m_lines;
    qint64 m_seq = 0;
};
