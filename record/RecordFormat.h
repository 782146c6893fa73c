#pragma once

#include "record/Facts.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <optional>

// What the record's writer and reader agree on beyond Record.h: the names of the facts and how a
// value is written; and reading a value back, the writer's counterpart.
namespace record::format {

inline constexpr QByteArrayView kMagic = "# labeller-record ";
inline constexpr qint64 kQuarterMs = qint64(15) * 60 * 1000;
// Ten years of seconds: any offset beyond is damage, not a record.
inline constexpr qint64 kMaxOffsetNs = qint64(10) * 366 * 24 * 3600 * 1'000'000'000;

inline constexpr std::array<const char *, 6> kSentNames{"status",  "print-single", "auto-print",
                                                        "setting", "frame",        "raw"};
inline constexpr std::array<const char *, 15> kHappenedNames{"note",
                                                             "connected",
                                                             "connect-failed",
                                                             "disconnected",
                                                             "lost",
                                                             "offline",
                                                             "download-started",
                                                             "question",
                                                             "question-answered",
                                                             "question-withdrawn",
                                                             "download-ended",
                                                             "recording-started",
                                                             "recording-ended",
                                                             "unit",
                                                             "unanswered"};
static_assert(kSentNames.size() == size_t(Sent::Raw) + 1);
static_assert(kHappenedNames.size() == size_t(Happened::Unanswered) + 1);

template<typename Enum, size_t N>
std::optional<Enum> byName(const std::array<const char *, N> &names, QByteArrayView name)
{
    for (size_t i = 0; i < N; ++i)
        if (name == names[i])
            return Enum(i);
    return std::nullopt;
}

// Values are written as they are but for what would split a line, a column or a token.
inline bool needsEscape(char c)
{
    return quint8(c) <= 0x20 || c == 0x7F || c == '%' || c == ',' || c == '=';
}

// A run of decimal digits as a number; nothing for anything else (a sign, a space, nothing).
std::optional<qint64> number(QByteArrayView text);
// "2026-12-16T21:54:46.123+01:00" (or "…Z" for UTC): the instant and the offset it was written
// with.
std::optional<QDateTime> timeOf(QByteArrayView text);
// "12.345678901": seconds with nine decimals.
std::optional<qint64> offsetNs(QByteArrayView text);
// A value with %XX for what cannot stand in one; nothing for a bare character that must not.
std::optional<QByteArray> unescape(QByteArrayView value);
std::optional<QString> textOf(QByteArrayView value);
// "02 0F 53": pairs of hex digits, one space between; "-" for none.
std::optional<QByteArray> bytesOf(QByteArrayView text);
// The parts of text between separators, empty ones too.
QList<QByteArrayView> split(QByteArrayView text, char separator);

} // namespace record::format
