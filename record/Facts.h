#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// The facts of one entry of the line's record, as the session keeps them in memory and as a
// record file holds them: when, which way, the bytes, what a message was for, what each byte of
// an answer answered and how long the printer took, and what an event was. Words are made from
// these for a person; nothing reads words back into facts.
namespace record {

enum class Direction : quint8 { ToPrinter, FromPrinter, Event };

// What a message sent to the printer was for. Command: a setting (printer::kCommands); Raw:
// bytes of the operator's own, sent as typed.
enum class Sent : quint8 { StatusRequest, PrintSingle, AutoPrint, Command, FormatFrame, Raw };

// What an event was; its words are its text.
enum class Happened : quint8 {
    Note, // anything else: a box shown, an error
    Connected, // device, baud
    ConnectFailed,
    Disconnected,
    PortLost, // device, lookMs: how often the tester looks for it to come back
    Offline, // the printer stopped answering status requests
    DownloadStarted, // file, size
    FrameTimedOut, // said.frame: the operator is asked Retry or Cancel
    RetryAnswered, // said.frame: the operator chose Retry or Cancel
    QuestionWithdrawn, // said.frame: the frame was answered while the question was up
    DownloadEnded, // file
    RecordingStarted, // file
    RecordingEnded, // file: stopped, or failed
    Unit, // unit: the unit under test
    Unanswered, // said: a message whose answer never came
};

// A message to the printer, or what one byte of an answer answered.
struct Said
{
    Sent kind = Sent::StatusRequest;
    int frame = 0; // format frames: its number in the file
    int attempt = 0; // format frames: 0 for the first send
    qint64 seq = -1; // the entry that wrote it; -1 when not known (before the record's start)
    // An answer's: the printer's time from that send's last bit on the line to the answer's
    // first byte; -1 when not known.
    qint64 waitNs = -1;
};

struct Entry
{
    qint64 seq = -1; // -1: no such entry
    QDateTime time; // the wall clock: in UTC in the log, with its written offset when read back
    qint64 atNs = 0; // the steady clock: only differences mean anything
    qint64 deltaNs = -1; // since the entry before; -1 for the first ever
    Direction direction = Direction::Event;
    QByteArray bytes;
    QString meaning; // in words, made from the facts (LineMeaning); empty when not asked for
    // Poll traffic that told nothing new: a status request and an answer that did not change
    // the status.
    bool pollNoise = false;
    QString writer; // whose events the log holds: "tester" or "labeller-cli"
    // To the printer: what the message was for; file: a format frame's file.
    Said said;
    QString file;
    // From the printer: what byte i answered; the bytes after the last answered nothing.
    QList<Said> answered;
    // An event: what it was, its facts (see Happened), and its words.
    Happened happened = Happened::Note;
    QString device;
    int baud = 0;
    int lookMs = 0;
    qint64 size = 0;
    QString unit;
    QString text;
};

} // namespace record
