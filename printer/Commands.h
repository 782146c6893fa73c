#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

// The messages the operator's buttons send, as bytes on the wire.
namespace printer {

// 1 for 1 January up to 365, or 366 on 31 December of a leap year.
int DayOfYear(const QDate &date);

// n in decimal with at least width digits, leading zeros filling.
QString ZeroPad(int n, int width);

// The 21-byte print-label message, coded with the year digit, the day of the year and the hour
// of one moment (date and hour from one reading, so midnight cannot pair a day with the wrong
// hour).
QByteArray printLabelMessage(const QDateTime &now);

// The set-print-speed frame for a speed the printer has (40, 50, 60, 70 or 80); nothing for any
// other, such as none chosen.
std::optional<QByteArray> speedFrame(int speed);

// The skip distance as it goes to the printer: blanks and control characters (0x00 to 0x20)
// trimmed at both ends, everything between as it is.
QByteArray skipDistance(const QByteArray &text);
// The set-skip-distance frame of skipDistance(text).
QByteArray skipFrame(const QByteArray &text);

// Text as the 8-bit bytes the printer takes; nothing when a character lies outside Latin-1.
std::optional<QByteArray> toWireText(const QString &text);

// "05 1C": pairs of hex digits with one space between, as hexBytes() writes them; nothing at
// all is no bytes.
bool isHexBytes(QStringView text);

// Bytes an operator types to send as they are: pairs of hex digits with a space between
// ("02 0F 53 36 30 03"), or else text in which \xHH, \r, \n, \t and \\ stand for bytes
// ("\x02\x0FS60\x03"). Nothing, with what was expected in *error, for an empty text, a bad
// escape or a character outside Latin-1.
std::optional<QByteArray> parseBytes(const QString &text, QString *error);

// What a message to the printer means, for a traffic log: "status request", "print label: year
// digit 5, day 036, hour 14", "set speed 60", "set skip distance 250"; empty for anything else
// (a format frame means what its file says).
QString describeMessage(const QByteArray &bytes);

// Bytes in hex, upper case, a space between: "02 0F 53 36 30 03".
QString hexBytes(const QByteArray &bytes);

// Bytes as text with control bytes named, "<STX><SI>S60<ETX>"; a byte that is neither printable
// ASCII nor a named control byte as "<E9>".
QString readableBytes(const QByteArray &bytes);

} // namespace printer
