#pragma once

#include "printer/Protocol.h"

#include <QColor>

// The colours of a status class, the same in the window's status panel and the timeline's
// band: a fill and the text on it, both given so that they read the same on a light or a dark
// palette; each pair has a contrast of at least 6.5:1 (WCAG AA asks 4.5:1).
struct StatusColours
{
    QColor fill;
    QColor text;
};

inline StatusColours statusColours(printer::StatusClass kind)
{
    switch (kind) {
    case printer::StatusClass::Ready:
        return {QColor(0x1b, 0x5e, 0x20), Qt::white};
    case printer::StatusClass::Waiting:
        return {QColor(0xff, 0xd5, 0x4f), Qt::black};
    case printer::StatusClass::Fault:
        break;
    }
    return {QColor(0xb7, 0x1c, 0x1c), Qt::white};
}
