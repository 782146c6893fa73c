/*
 * Only a ready reply with printing on uses up the interval.
 */
#include "session/AutoPrintRule.h"

#include "printer/Protocol.h"

bool AutoPrintRule::labelDue(int status)
{
    return printer::isReadyReply(status) && m_on && !m_printedThisInterval.exchange(true);
}
