/*
 * Emits the session's signals by hand. Each call first moves the clock on, then books the bytes in
 * the session's ledger, so that the signal and its pairing carry the same time.
 */
#include "support/SessionPlay.h"

void SessionPlay::sent(PrinterSession::Sent kind, const QByteArray &bytes, qint64 afterNs,
                       int frame, int attempt)
{
    atNs += afterNs;
    const auto owedFor = kind == PrinterSession::Sent::FormatFrame
        ? std::nullopt
        : std::optional<std::chrono::nanoseconds>(PrinterSession::kPollInterval);
    Q_EMIT session.messageSent(
        kind, bytes, atNs,
        session.ledger().written(kind, bytes.size(), atNs, owedFor, frame, attempt));
}

void SessionPlay::received(const QByteArray &bytes, qint64 afterNs)
{
    atNs += afterNs;
    Q_EMIT session.bytesReceived(bytes, atNs, session.ledger().arrived(bytes, atNs));
}
