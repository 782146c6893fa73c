#pragma once

#include "session/MessageLedger.h"

#include <QString>

#include <chrono>
#include <optional>

class StepContext;

// What the commands that talk to the printer share: a request and its own answer.
namespace answers {

// A wait that lasts until a moment of the session's clock, a little past it rather than short.
std::chrono::milliseconds until(qint64 atNs);
// Waits until the printer answered message or its time ran out: the answer byte, if any.
std::optional<quint8> answerTo(StepContext &context, const MessageLedger::Message &message);
void awaitNothingOwed(StepContext &context);
// One status request and its own answer, none when it went unanswered. Throws SerialError.
std::optional<quint8> askStatus(StepContext &context);
// Asks for the printer's status first; an exit code when that fails, or when the printer does
// not answer and needAnswer.
std::optional<int> askStatusFirst(StepContext &context, bool needAnswer);
// Proves that the printer heard what was sent: every answer awaited, then a status request
// answered.
int confirm(StepContext &context, const QString &what);

} // namespace answers
