#pragma once

#include <atomic>

// Auto-Print: a label in answer to an "Ok", at most one a poll interval, whoever reads the reply:
// the session's thread outside a download, the frame exchange's thread during one. Both ask this
// one rule, so that a label never goes twice for one interval and never goes without an "Ok".
class AutoPrintRule
{
public:
    bool isOn() const { return m_on; }
    void setOn(bool on) { m_on = on; }
    // A poll interval begins: its first "Ok" may have a label again.
    void newInterval() { m_printedThisInterval = false; }
    // Whether this reply byte calls for a label now; true counts the label as this interval's,
    // so that of two threads asking at once only one is told to print.
    bool labelDue(int status);

private:
    std::atomic<bool> m_on = false;
    std::atomic<bool> m_printedThisInterval = false;
};
