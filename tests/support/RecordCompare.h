#pragma once

#include <QString>

// Two records of the same steps, fact by fact: the messages other than status requests with
// their kinds and answers, in order; the statuses the printer reported, in order; the events
// that tell what happened; and each answer's time against the first record's answer to the
// same bytes at about the same moment, within max(1 ms, 10 %) and the 50 ms a loaded machine may
// add. Fails the running test on the first difference.
void compareRecords(const QString &first, const QString &second);
