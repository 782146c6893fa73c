#pragma once

#include <QDateTime>

// The one clock that stamps what happens on the line: the port's arrivals, the session's
// messages and events, the log's entries, the simulator's answers. Steady, so that a clock set
// back or forward while a session runs never reorders the log or bends an answer time; and one,
// because those stamps are subtracted from one another.
namespace steady {

// Nanoseconds since an arbitrary start, the same for every thread of the process.
qint64 nowNs();
// The wall-clock time a stamp stands for, as the wall clock reads now, in milliseconds since the
// epoch: never through the local time zone, since the log stamps two entries a poll and each
// look at the zone costs the system a look at /etc/localtime.
qint64 wallMs(qint64 atNs);
QDateTime wallTime(qint64 atNs);

} // namespace steady
