#pragma once

#include "plan/Exit.h"
#include "plan/Passes.h"
#include "session/AnswerTimes.h"
#include "session/MessageLedger.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>

// What became of a port's run.
struct PortResult
{
    QString port; // as given: COMn or a device path
    QString unit; // the unit under test, if named
    QString device; // where it was opened, or would have been
    QString usb; // the USB adapter's identity there, if it is one: "0403:6001 serial A10K"
    int code = Exit::Done;
    QString reason; // the first failure, in words
    Passes passes;
    int framesSent = 0;
    int framesAnswered = 0;
    int labels = 0;
    qint64 elapsedMs = 0;
    AnswerTimes answerTimes; // of every message the printer answered
    qint64 unanswered = 0; // messages it did not answer in time, of every kind
    std::array<qint64, MessageLedger::kSentKinds> unansweredByKind{}; // indexed by Sent

    using Tally = Passes::Tally;
    const Tally &tally() const { return passes.tally(); } // of every step of every pass
};
