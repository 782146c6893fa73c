#include "printer/Protocol.h"

namespace printer {

QString replyWithCode(quint8 reply)
{
    return QStringLiteral("0x%1 %2").arg(
        QString::number(reply, 16).rightJustified(2, u'0').toUpper(), statusText(reply));
}

QString statusText(quint8 reply)
{
    switch (reply) {
    case 4:
    case 17:
    case 18:
        return QStringLiteral("Ok");
    case 7:
        return QStringLiteral("Format Problem");
    case 19:
        return QStringLiteral("Take Up Full");
    case 20:
    case 29:
        return QStringLiteral("Buffer Full");
    case 25:
        return QStringLiteral("Out of Labels");
    case 28:
        return QStringLiteral("Label Ready");
    default:
        return QString::number(reply);
    }
}

bool isReadyReply(int status)
{
    return status == 4 || isEmptyReply(status);
}

bool isEmptyReply(int status)
{
    return status == 17 || status == 18;
}

StatusClass statusClass(int status)
{
    if (isReadyReply(status))
        return StatusClass::Ready;
    switch (status) {
    case 19:
    case 20:
    case 28:
    case 29:
        return StatusClass::Waiting;
    default:
        return StatusClass::Fault;
    }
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
    return QStringLiteral("fault");
}

} // namespace printer
