// Where the system has no descriptor for signals, Ctrl+C and SIGTERM keep their default.
#include "signals/TerminationSignals.h"

int TerminationSignals::block()
{
    return -1;
}

TerminationSignals::TerminationSignals(int descriptor, QObject *parent)
    : QObject(parent)
    , m_descriptor(descriptor)
{ }

TerminationSignals::~TerminationSignals() = default;

bool TerminationSignals::isPending() const
{
    return m_arrived;
}
