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

// The status-bar text for a reply byte.
QString statusText(quint8 reply);
// The byte in hex with its text, for a log: "0x1C Label Ready".
QString replyWithCode(quint8 reply);

// 4, 17 and 18 all read "Ok": the printer is ready for the next label.
bool isReadyReply(int status);

// 17 and 18: the printer is empty, so a format may be downloaded.
bool isEmptyReply(int status);

// How a status reads at a glance: ready for the next label, waiting for the operator or the
// printer, or a fault (an unknown code and silence included).
enum class StatusClass { Ready, Waiting, Fault };
StatusClass statusClass(int status);
// "ready", "waiting", "fault"
QString statusClassName(StatusClass kind);

} // namespace printer
