#pragma once

#include <QLoggingCategory>

// What the session decides: unanswered polls, the auto-print rule, the download's course and
// the questions it asks, the reconnect watch's looks. Off unless turned on, for instance with
// QT_LOGGING_RULES="labeller.session.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcSession)
