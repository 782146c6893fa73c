#pragma once

#include <QString>

// The labeller's wire protocol: byte values and the meaning of its one-byte replies.
namespace printer {

inline constexpr char kStx = 0x02;
inline constexpr char kEtx = 0x03;
inline constexpr char kEnq = 0x05;

// The session's status while no reply is known: the last poll went unanswered, or a reply is
// awaited.
inline constexpr int kNoReply = -1;

// How a status reads at a glance: ready for the next label, waiting for the operator or the
// printer, or a fault (an unknown code and silence included).
enum class StatusClass { Ready, Waiting, Fault };

// A status byte the printer sends: its text in the status bar, its class, and whether the
// printer is empty (ready for a format download). kStatuses holds every byte with a meaning;
// any other reads as its number in decimal and is a fault.
struct Status
{
    quint8 code;
    const char *text;
    StatusClass kind;
    bool empty;
};
inline constexpr Status kStatuses[] = {
    {0x04, "Ok", StatusClass::Ready, false},
    {0x07, "Format Problem", StatusClass::Fault, false},
    {0x11, "Ok", StatusClass::Ready, true},
    {0x12, "Ok", StatusClass::Ready, true},
    {0x13, "Take Up Full", StatusClass::Waiting, false},
    {0x14, "Buffer Full", StatusClass::Waiting, false},
    {0x19, "Out of Labels", StatusClass::Fault, false},
    {0x1C, "Label Ready", StatusClass::Waiting, false},
    {0x1D, "Buffer Full", StatusClass::Waiting, false},
};

// The status-bar text for a reply byte.
QString statusText(quint8 reply);
// The same for a status as the session keeps it: "Printer offline" for kNoReply.
QString statusWords(int status);
// The byte in hex with its text, for a log: "0x1C Label Ready".
QString replyWithCode(quint8 reply);

// The bytes that read "Ok": the printer is ready for the next label.
bool isReadyReply(int status);

// The printer is empty, so a format may be downloaded.
bool isEmptyReply(int status);

StatusClass statusClass(int status);
// "ready", "waiting", "fault"
QString statusClassName(StatusClass kind);

} // namespace printer
