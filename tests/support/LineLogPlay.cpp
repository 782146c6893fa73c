/*
 * Plays session traffic with delays in milliseconds, which it converts to the nanoseconds of
 * SessionPlay, and reads the log back through its save format as text lines.
 */
#include "support/LineLogPlay.h"

#include "printer/Commands.h"
#include "session/LogFile.h"

#include <QBuffer>
#include <QDateTime>

const QByteArray kLabel = printer::printLabelMessage(QDateTime(QDate(2025, 2, 5), QTime(14, 30)));

void LineLogPlay::sent(PrinterSession::Sent kind, const QByteArray &bytes, qint64 afterMs,
                       int frame, int attempt)
{
    SessionPlay::sent(kind, bytes, afterMs * 1'000'000, frame, attempt);
}

void LineLogPlay::received(const QByteArray &bytes, qint64 afterMs)
{
    SessionPlay::received(bytes, afterMs * 1'000'000);
}

QStringList LineLogPlay::lines() const
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    logformat::save(log, buffer);
    return QString::fromUtf8(buffer.data()).split(u'\n', Qt::SkipEmptyParts).mid(1);
}

QString LineLogPlay::lastMeaning() const
{
    // Needs at least one entry. Skips seven tabs and takes the rest of the line.
    return lines().constLast().section(u'\t', 7);
}
