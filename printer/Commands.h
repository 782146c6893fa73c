#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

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

// A setting the printer takes as a frame: STX SI, its letter, its argument, ETX. The argument
// is a number from least to most in steps of step, or (step 0) text: the printer's bytes with
// blanks and control characters (0x00 to 0x20) trimmed at both ends.
//
// Everything that knows a command reads it here: the frames, their meaning in the monitor,
// labeller-cli's commands with their argument checks and help, the window's choices. A new one
// is a row of kCommands and its row of settings::kPrinterSettings, which gives it its control
// in the window and its key in the settings file.
struct Command
{
    const char *name; // labeller-cli's word for it
    const char *what; // what it sets, in words
    char letter;
    int least = 0;
    int most = 0;
    int step = 0;

    bool takesNumber() const { return step > 0; }
};
inline constexpr Command kCommands[] = {
    {"speed", "speed", 'S', 40, 80, 10},
    {"skip", "skip distance", 'D'},
};
inline constexpr const Command &kSpeed = kCommands[0];
inline constexpr const Command &kSkip = kCommands[1];

// The numbers a number command takes, in order ("40", "50", ... "80").
QStringList commandValues(const Command &command);
// The argument as it goes to the printer; nothing, with why in *error, for a number not in
// range or text with a character outside Latin-1.
std::optional<QByteArray> commandArgument(const Command &command, const QString &text,
                                          QString *error);
// The frame of an argument as commandArgument() makes it.
QByteArray commandFrame(const Command &command, const QByteArray &argument);
// The command a frame is, by its letter; none for another message.
const Command *commandOf(const QByteArray &bytes);
// The command labeller-cli calls name; none for another word.
const Command *commandNamed(QStringView name);

// Text as the 8-bit bytes the printer takes; nothing when a character lies outside Latin-1.
std::optional<QByteArray> toWireText(const QString &text);

// "05 1C": pairs of hex digits with one space between, as hexBytes() writes them; nothing at
// all is no bytes.
bool isHexBytes(QStringView text);

// What marks typed bytes as text: without it they are hex.
inline constexpr char kTextPrefix[] = "text:";

// Bytes an operator types to send as they are: pairs of hex digits with one or more spaces
// between ("02 0F 53 36 30 03"), or after kTextPrefix text in which \xHH, \r, \n, \t and
// \\ stand for bytes ("text:\x02\x0FS60\x03"). Nothing, with the mistake in *error, for nothing
// typed, a hex byte short of a digit or run into the next, a character that is no hex digit,
// an escape other than those, \x without two hex digits, or a character outside Latin-1; the
// mistake names its column, the first character typed being column 1.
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
// The same, appended to text: a record writes a line for every poll.
void appendReadable(const QByteArray &bytes, QByteArray *text);

} // namespace printer
