/*
 * Turns the text of one column or one fact's value into a number, an instant, nanoseconds, bytes
 * or text, and gives nothing when the text is not in its form. No function keeps state or reports
 * why it refused; the reader words the refusal. Times and offsets are both cut at fixed places and
 * built from plain runs of digits, and text is unescaped before it is decoded. The parts a split
 * gives are views, so they last only as long as the text they were cut from.
 */
#include "record/RecordFormat.h"

#include <QDate>

namespace record::format {

namespace {

// Days since 1970-01-01 of a civil date (Howard Hinnant's algorithm): a record holds a line
// for every poll, and QDateTime's own parsing would cost more than the rest of a line.
qint64 daysFromCivil(int y, int m, int d)
{
    // January and February count as the end of the year before, so a leap day is the last day of
    // its year. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
    // 135080 - 719468 = 0.
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = int(y - era * 400);
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::optional<qint64> digits(QByteArrayView text, qsizetype at, qsizetype length)
{
    return format::number(text.sliced(at, length));
}

} // namespace

std::optional<qint64> number(QByteArrayView text)
{
    // Eighteen digits stay below the largest qint64, so the loop needs no overflow check; leading
    // zeros count towards the eighteen.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<QDateTime> timeOf(QByteArrayView text)
{
    QByteArray utc;
    // The "Z" form becomes the 29-character form, so one set of positions serves both. utc stands
    // outside the block because text goes on viewing it.
    if (text.size() == 24 && text.back() == 'Z') {
        utc = text.first(23).toByteArray() + "+00:00";
        text = utc;
    }
    if (text.size() != 29 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':'
        || text[16] != ':' || text[19] != '.' || (text[23] != '+' && text[23] != '-')
        || text[26] != ':')
        return std::nullopt;
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2), milli = digits(text, 20, 3);
    const auto offHour = digits(text, 24, 2), offMinute = digits(text, 27, 2);
    // The order matters: the length of the month is asked only once year and month are known to be
    // good. 2026-02-29 is refused here, as is a second 60.
    if (!year || !month || !day || !hour || !minute || !second || !milli || !offHour || !offMinute
        || *year < 1970 || *month < 1 || *month > 12 || *day < 1
        || *day > QDate(int(*year), int(*month), 1).daysInMonth() || *hour > 23 || *minute > 59
        || *second > 59 || *offHour > 14 || *offMinute > 59)
        return std::nullopt;
    const int offset = (text[23] == '-' ? -1 : 1) * int(*offHour * 3600 + *offMinute * 60);
    // The check above lets 14:30 through; this one stops at 14:00 exactly.
    if (qAbs(offset) > 14 * 3600) // no zone is further from UTC
        return std::nullopt;
    // This is the local reading as if it were UTC; taking the offset off gives the instant, so
    // 21:54 at +01:00 is 20:54 UTC.
    const qint64 localMs = daysFromCivil(int(*year), int(*month), int(*day)) * 86'400'000
        + *hour * 3'600'000 + *minute * 60'000 + *second * 1000 + *milli;
    return QDateTime::fromMSecsSinceEpoch(localMs - qint64(offset) * 1000, Qt::OffsetFromUTC,
                                          offset);
}

std::optional<qint64> offsetNs(QByteArrayView text)
{
    const qsizetype dot = text.indexOf('.');
    // The point and exactly nine digits make ten characters, so the part is nanoseconds as it
    // stands: "12.345678901" gives 12'345'678'901.
    if (dot <= 0 || text.size() - dot != 10)
        return std::nullopt;
    const auto whole = number(text.first(dot));
    const auto part = number(text.sliced(dot + 1));
    if (!whole || !part || *whole > kMaxOffsetNs / 1'000'000'000)
        return std::nullopt;
    return *whole * 1'000'000'000 + *part;
}

std::optional<QByteArray> unescape(QByteArrayView value)
{
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '%') {
            if (needsEscape(c))
                return std::nullopt;
            out.append(c);
            continue;
        }
        bool ok = false;
        const int byte = i + 2 < value.size() ? value.sliced(i + 1, 2).toInt(&ok, 16) : 0;
        // toInt takes a sign, so "%+5" would pass as a byte without this. The index is reached
        // only when ok, thus with two characters there.
        if (!ok || value[i + 1] == '+' || value[i + 1] == '-')
            return std::nullopt;
        out.append(char(byte));
        i += 2;
    }
    return out;
}

std::optional<QString> textOf(QByteArrayView value)
{
    const auto bytes = unescape(value);
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

std::optional<QByteArray> bytesOf(QByteArrayView text)
{
    if (text == "-")
        return QByteArray();
    // n bytes take 3n - 1 characters: "02 0F 53" is 8, and 8 % 3 is 2. An empty column is refused,
    // as no bytes are written "-".
    if (text.size() % 3 != 2)
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve((text.size() + 1) / 3);
    const auto nibble = [](char c) {
        return c >= '0' && c <= '9' ? c - '0'
            : c >= 'A' && c <= 'F'  ? c - 'A' + 10
            : c >= 'a' && c <= 'f'  ? c - 'a' + 10
                                    : -1;
    };
    for (qsizetype i = 0; i < text.size(); i += 3) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        if (high < 0 || low < 0 || (i + 2 < text.size() && text[i + 2] != ' '))
            return std::nullopt;
        bytes.append(char(high << 4 | low));
    }
    return bytes;
}

QList<QByteArrayView> split(QByteArrayView text, char separator)
{
    QList<QByteArrayView> parts;
    // With <=, a separator at the end still yields its empty part, and an empty text yields one
    // empty part; the list is never empty, which readHeader counts on.
    for (qsizetype from = 0; from <= text.size();) {
        qsizetype to = text.indexOf(separator, from);
        if (to < 0)
            to = text.size();
        parts.append(text.sliced(from, to - from));
        from = to + 1;
    }
    return parts;
}

} // namespace record::format
