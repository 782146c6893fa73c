#pragma once

#include "sim/RawPty.h"

#include <QByteArray>
#include <QString>

// Another program's pseudo-terminal at the node a vanished one had. The system gives each
// program that asks the lowest number free, so pseudo-terminals are opened until one gets the
// node's number; those below it go again. A program beside the test may have asked first: then
// there is none.
class StrangerPty
{
public:
    explicit StrangerPty(const QString &node);
    ~StrangerPty();
    StrangerPty(const StrangerPty &) = delete;
    StrangerPty &operator=(const StrangerPty &) = delete;

    bool isThere() const { return m_pty.master >= 0; }
    // Everything written to it so far (taken from its far end without waiting).
    QByteArray received();

private:
    RawPty m_pty;
    QByteArray m_received;
};
