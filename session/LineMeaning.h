#pragma once

#include "session/LineLog.h"

// What an entry of the line log means to the labeller, in words, from the entry's facts: "frame
// 3 of ship.dwn (120 bytes)", "answer to set speed 60: 0x11 Ok", an event's own text. log holds
// the entries an answer answered, for what they said.
QString lineMeaning(const LineLog::Entry &entry, const LineLog &log);

// "frame 3", "set speed 60": what a message was, as an answer or an event names it.
QString messageWords(const LineLog::Said &said, const LineLog &log);

// What a message to the printer was: "frame 3 of ship.dwn (120 bytes)", "bytes of your own: set
// speed 60".
QString sentMeaning(const LineLog::Entry &entry);
