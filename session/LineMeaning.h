#pragma once

#include "record/Facts.h"

#include <QString>

#include <functional>

// An entry's facts by its number: what an answer answered, looked up in whatever holds the
// entries (seq -1 once it holds that one no more).
using FactsOf = std::function<record::Entry(qint64 seq)>;

// What an entry of the line log means to the labeller, in words, from the entry's facts: "frame
// 3 of ship.dwn (120 bytes)", "answer to set speed 60: 0x11 Ok", an event's own text. factsOf
// gives the entries an answer answered, for what they said.
QString lineMeaning(const record::Entry &entry, const FactsOf &factsOf);

// "frame 3", "set speed 60": what a message was, as an answer or an event names it.
QString messageWords(const record::Said &said, const FactsOf &factsOf);

// What a message to the printer was: "frame 3 of ship.dwn (120 bytes)", "bytes of your own: set
// speed 60".
QString sentMeaning(const record::Entry &entry);
