/*
 * Turns the printer's replies into words and classes, by looking them up in kStatuses through
 * find(). Statuses are ints so that kNoReply can stand beside the byte values. It matches no row,
 * and so is a fault that is neither ready nor empty.
 */
#include "printer/Protocol.h"

namespace printer {

QString replyWithCode(quint8 reply)
{
    return QStringLiteral("0x%1 %2").arg(
        QString::number(reply, 16).rightJustified(2, u'0').toUpper(), statusText(reply));
}

namespace {

// The row of a status byte; none for a byte without a meaning (silence included).
const Status *find(int status)
{
    for (const Status &row : kStatuses)
        if (row.code == status)
            return &row;
    return nullptr;
}

} // namespace

QString statusText(quint8 reply)
{
    const Status *row = find(reply);
    return row ? QString::fromLatin1(row->text) : QString::number(reply);
}

QString statusWords(int status)
{
    // kNoReply is tested before the cast, which would turn -1 into 255 and show it as a reply.
    return status == kNoReply ? QStringLiteral("Printer offline") : statusText(quint8(status));
}

bool isReadyReply(int status)
{
    return statusClass(status) == StatusClass::Ready;
}

bool isEmptyReply(int status)
{
    const Status *row = find(status);
    return row && row->empty;
}

StatusClass statusClass(int status)
{
    const Status *row = find(status);
    return row ? row->kind : StatusClass::Fault;
}

QString statusClassName(StatusClass kind)
{
    switch (kind) {
    case StatusClass::Ready:
        return QStringLiteral("ready");
    case StatusClass::Waiting:
        return QStringLiteral("waiting");
    case StatusClass::Fault:
        break;
    }
    // Without a default label, compilers can warn when a new StatusClass has no case.
    return QStringLiteral("fault");
}

} // namespace printer
