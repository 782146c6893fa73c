#pragma once

#include <QLoggingCategory>

// What the port does, for whoever must find out why a line misbehaves: opens and their
// failures, closes, losses, loans of the descriptor. Off unless turned on, for instance with
// QT_LOGGING_RULES="labeller.port.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcPort)
