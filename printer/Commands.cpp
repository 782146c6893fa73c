/*
 * Builds the printer's messages, checks what an operator typed for them and turns bytes back into
 * words for logs. An argument passes commandArgument(), which checks it, and then commandFrame(),
 * which wraps it; bytes typed by hand go through parseBytes() to hexPairs() or escapedText()
 * instead. In the other direction describeMessage() recognises a message by its layout, with
 * commandOf() for setting frames. The functions share no mutable state: what ties them together is
 * kCommands and the fixed offsets of the print-label message.
 */
#include "printer/Commands.h"

#include "printer/Protocol.h"

#include <QHash>

#include <algorithm>

namespace printer {

namespace {

constexpr char kCr = 0x0D;
constexpr char kEsc = 0x1B;
constexpr char kFf = 0x0C;
constexpr char kSi = 0x0F;
constexpr char kEtb = 0x17;
constexpr char kCan = 0x18;
constexpr char kUs = 0x1F;

// Takes ASCII digits alone, where QChar::isDigit() would also accept digits of other scripts. The
// callers rely on this when they convert a checked pair without looking at the result again.
bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

bool isBlankOrControl(char c)
{
    // The cast matters where char is signed: 0xE9 would compare as a negative number and be
    // trimmed as if it were a control byte.
    return quint8(c) <= 0x20;
}

// Unlike QByteArray::trimmed(), this strips control bytes at the ends too: 0x01 '2' '5' '0' 0x0D
// becomes "250". Bytes in the middle stay, and text of blanks alone becomes empty.
QByteArray trimmed(const QByteArray &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlankOrControl(text[begin]))
        ++begin;
    while (end > begin && isBlankOrControl(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

int DayOfYear(const QDate &date)
{
    // daysTo() gives 0 for 1 January, hence the + 1: 5 February is 31 + 4 days later, so day 36.
    return int(QDate(date.year(), 1, 1).daysTo(date)) + 1;
}

QString ZeroPad(int n, int width)
{
    // The width is a minimum, not a limit: 5 in width 3 gives "005", but 1234 in width 3 stays
    // "1234".
    return QStringLiteral("%1").arg(n, width, 10, QLatin1Char('0'));
}

QByteArray printLabelMessage(const QDateTime &now)
{
    const QDate today = now.date();
    // The code is ten characters: year digit, three of the day, two spaces, "01", two of the hour.
    // 14:00 on 5 February 2025 gives "5036  0114". describeMessage() picks these fields out by
    // offset, so a change of layout has to be made there as well.
    const QString code = QString::number(today.year()).right(1) + ZeroPad(DayOfYear(today), 3)
        + QStringLiteral("  01") + ZeroPad(now.time().hour(), 2);
    // Starting from a QByteArray makes each + append; two chars added to each other would give an
    // integer. Five bytes stand before the code and six after it, 21 in all.
    return QByteArray(1, kStx) + kEsc + "E2" + kCan + code.toLatin1() + kCr + kUs + '1' + kEtb + kFf
        + kEtx;
}

QStringList commandValues(const Command &command)
{
    QStringList values;
    // takesNumber() in the condition gives a text command an empty list. It also keeps the loop
    // finite, because with step, least and most all 0 the value would never pass most.
    for (int value = command.least; command.takesNumber() && value <= command.most;
         value += command.step)
        values.append(QString::number(value));
    return values;
}

std::optional<QByteArray> commandArgument(const Command &command, const QString &text,
                                          QString *error)
{
    if (command.takesNumber()) {
        bool ok = false;
        const int value = text.toInt(&ok);
        // The value must lie a whole number of steps above least: for speed, 60 passes (20 % 10 is
        // 0) and 55 does not (15 % 10 is 5). The number is written afresh, so "060" goes out as
        // "60". Being in the takesNumber() branch keeps the divisor above 0.
        if (ok && value >= command.least && value <= command.most
            && (value - command.least) % command.step == 0)
            return QByteArray::number(value);
        if (error)
            *error = QStringLiteral("the %1 is one of %2, not \"%3\"")
                         .arg(QLatin1String(command.what),
                              commandValues(command).join(QStringLiteral(", ")), text);
        return std::nullopt;
    }
    // A character that has no byte would go out as a wrong one.
    const std::optional<QByteArray> bytes = toWireText(text);
    if (!bytes) {
        if (error)
            *error = QStringLiteral("the %1 holds characters that are no byte of the printer's "
                                    "(only Latin-1 fits)")
                         .arg(QLatin1String(command.what));
        return std::nullopt;
    }
    // Blank text is accepted and gives an empty argument, which is different from nothing; its
    // frame is then the four bytes STX SI letter ETX.
    return trimmed(*bytes);
}

QByteArray commandFrame(const Command &command, const QByteArray &argument)
{
    // Speed with "60" becomes 02 0F 53 36 30 03. The argument is copied in unchecked, so its range
    // and trimming are up to commandArgument().
    return QByteArray(1, kStx) + kSi + command.letter + argument + kEtx;
}

const Command *commandNamed(QStringView name)
{
    for (const Command &command : kCommands)
        if (name == QLatin1String(command.name))
            return &command;
    return nullptr;
}

const Command *commandOf(const QByteArray &bytes)
{
    // Four bytes is a frame with an empty argument. The size is tested first because the indexing
    // after it needs those bytes. The argument is not compared with the command's range, so a
    // frame with a number outside it is still recognised.
    if (bytes.size() < 4 || bytes[0] != kStx || bytes[1] != kSi || !bytes.endsWith(kEtx))
        return nullptr;
    for (const Command &command : kCommands)
        if (bytes[2] == command.letter)
            return &command;
    return nullptr;
}

std::optional<QByteArray> toWireText(const QString &text)
{
    // toLatin1() puts a substitute for a character it cannot hold and reports nothing, so such
    // characters have to be found before the conversion.
    for (QChar c : text) {
        if (c.unicode() > 0xFF)
            return std::nullopt;
    }
    return text.toLatin1();
}

bool isHexBytes(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Indexes 2, 5, 8 and so on must be spaces and the others digits. The length test below
        // then refuses a half pair or a trailing space: "05 1C" has 5 characters, 5 % 3 is 2,
        // while "05 " has 3 and fails.
        if (i % 3 == 2 ? text.at(i) != u' ' : !isHexDigit(text.at(i)))
            return false;
    }
    return text.isEmpty() || text.size() % 3 == 2;
}

namespace {

// Where a mistake is, as the operator counts: the first character is column 1.
QString atColumn(qsizetype index, const QString &what)
{
    return QStringLiteral("column %1 of the bytes: %2").arg(index + 1).arg(what);
}

// Pairs of hex digits with spaces between. A pair short of a digit or a stray character is
// refused rather than sent some other way: a byte too few can mean a different command.
std::optional<QByteArray> hexPairs(const QString &text, QString *error)
{
    QByteArray bytes;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i) == u' ') {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < text.size() && text.at(i) != u' ') {
            const QChar c = text.at(i);
            if (!isHexDigit(c)) {
                *error = atColumn(i,
                                  QStringLiteral("\"%1\" is no hex digit (text goes after %2)")
                                      .arg(c)
                                      .arg(QLatin1String(kTextPrefix)));
                return std::nullopt;
            }
            // Two digits are already taken, so a third one means bytes run together. For "0510"
            // the column is 3, but the message quotes the whole run; with no later space, -1 makes
            // mid() take the rest.
            if (i - start == 2) {
                const qsizetype end = text.indexOf(u' ', i);
                *error = atColumn(
                    i,
                    QStringLiteral("\"%1\" is more than a byte: a space goes between bytes")
                        .arg(text.mid(start, end < 0 ? -1 : end - start)));
                return std::nullopt;
            }
            ++i;
        }
        if (i - start == 1) {
            *error = atColumn(start,
                              QStringLiteral("\"%1\" is half a byte: a byte is two hex digits")
                                  .arg(text.at(start)));
            return std::nullopt;
        }
        // The run is exactly two checked digits here: it began on a character other than a space,
        // and runs of one or three have returned. The conversion therefore cannot fail.
        bytes.append(char(QStringView(text).mid(start, 2).toUInt(nullptr, 16)));
    }
    return bytes;
}

// Text after its prefix, in which \xHH, \r, \n, \t and \\ stand for bytes; columns count from
// the start of what was typed, prefix included.
std::optional<QByteArray> escapedText(const QString &text, qsizetype from, QString *error)
{
    QByteArray bytes;
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() > 0xFF) {
            *error = atColumn(
                i, QStringLiteral("\"%1\" is no byte of the printer's; write it as \\xHH").arg(c));
            return std::nullopt;
        }
        if (c != u'\\') {
            bytes.append(char(c.unicode()));
            continue;
        }
        // A backslash at the very end yields a null QChar, which matches no escape and so gets the
        // same error as an unknown one.
        const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
        if (next == u'x') {
            // Exactly two digits: a number reader would take a sign or a blank as well.
            if (i + 3 >= text.size() || !isHexDigit(text.at(i + 2))
                || !isHexDigit(text.at(i + 3))) {
                *error = atColumn(i, QStringLiteral("\\x takes two hex digits"));
                return std::nullopt;
            }
            bytes.append(char(QStringView(text).mid(i + 2, 2).toUInt(nullptr, 16)));
            // With the loop's own ++i this steps over the four characters of \xHH; a short escape
            // adds one below and so steps over two.
            i += 3;
            continue;
        }
        static const QHash<QChar, char> kEscapes{
            {u'r', '\r'}, {u'n', '\n'}, {u't', '\t'}, {u'\\', '\\'}};
        if (!kEscapes.contains(next)) {
            *error = atColumn(i, QStringLiteral("expected \\xHH, \\r, \\n, \\t or \\\\"));
            return std::nullopt;
        }
        bytes.append(kEscapes.value(next));
        ++i;
    }
    if (bytes.isEmpty()) {
        *error = QStringLiteral("expected text after %1").arg(QLatin1String(kTextPrefix));
        return std::nullopt;
    }
    return bytes;
}

} // namespace

// Unlike in commandArgument(), error must not be null: the failure paths write through it without
// a test.
std::optional<QByteArray> parseBytes(const QString &text, QString *error)
{
    const QLatin1String prefix(kTextPrefix);
    // The prefix counts only at the very start. " text:A" with a leading space is read as hex and
    // refused at column 2, the 't'. Blanks after the prefix are part of the text and are sent.
    if (text.startsWith(prefix))
        return escapedText(text, prefix.size(), error);
    if (text.trimmed().isEmpty()) {
        *error = QStringLiteral("expected bytes in hex (\"05\") or text after %1 (\"%1S60\")")
                     .arg(prefix);
        return std::nullopt;
    }
    return hexPairs(text, error);
}

QString describeMessage(const QByteArray &bytes)
{
    if (bytes == QByteArray(1, kEnq))
        return QStringLiteral("status request");
    // The print-label message: STX ESC "E2" CAN, then the code at offsets 5 to 14.
    if (bytes.size() == 21 && bytes.startsWith(QByteArray(1, kStx) + kEsc + "E2" + kCan)
        && bytes.endsWith(kEtx))
        return QStringLiteral("print label: year digit %1, day %2, hour %3")
            .arg(QLatin1Char(bytes[5]))
            .arg(QString::fromLatin1(bytes.mid(6, 3)), QString::fromLatin1(bytes.mid(13, 2)));
    if (const Command *command = commandOf(bytes)) {
        // Dropping STX, SI and the letter in front and ETX behind leaves size - 4 bytes: "60" from
        // a six-byte frame. Text arguments are put in quotes so that blanks or an empty one show.
        const QString argument = QString::fromLatin1(bytes.mid(3, bytes.size() - 4));
        return QStringLiteral("set %1 %2")
            .arg(QLatin1String(command->what),
                 command->takesNumber() ? argument : QStringLiteral("\"%1\"").arg(argument));
    }
    return {};
}

QString hexBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

void appendReadable(const QByteArray &bytes, QByteArray *text)
{
    static constexpr std::pair<char, const char *> kNames[]{
        {0x00, "NUL"}, {kStx, "STX"}, {kEtx, "ETX"}, {kEnq, "ENQ"}, {0x0A, "LF"},
        {kFf, "FF"},   {kCr, "CR"},   {kSi, "SI"},   {kEtb, "ETB"}, {kCan, "CAN"},
        {0x1A, "SUB"}, {kEsc, "ESC"}, {kUs, "US"}};
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char byte : bytes) {
        // DEL (0x7F) falls outside the range and comes out as "<7F>". A '<' in the data is left
        // plain, so the result is for people and cannot be turned back into bytes for certain.
        if (quint8(byte) >= 0x20 && quint8(byte) < 0x7F) {
            text->append(byte);
            continue;
        }
        text->append('<');
        const auto name = std::find_if(std::begin(kNames), std::end(kNames),
                                       [byte](const auto &known) { return known.first == byte; });
        if (name != std::end(kNames))
            text->append(name->second);
        else
            text->append(kHex[quint8(byte) >> 4]).append(kHex[quint8(byte) & 0xF]);
        text->append('>');
    }
}

QString readableBytes(const QByteArray &bytes)
{
    QByteArray text;
    text.reserve(bytes.size());
    appendReadable(bytes, &text);
    return QString::fromLatin1(text);
}

} // namespace printer
