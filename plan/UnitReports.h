#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Where a station keeps the reports of each unit it tested: ROOT/STATION/DATE/UNIT-TIME with the
// JUnit XML, the JSON summary and the record side by side. A unit's report is never overwritten,
// by this program or another station writing into the same folder.
namespace unitreports {

// Longest a part of a name made by safeName() is, in UTF-16 code units: with its time and count
// it stays well inside the 255 bytes a file's name may take.
inline constexpr qsizetype kMostNameLength = 64;

// text as one part of a file's path on any system: no separator, no ".." anywhere, no
// control character, nothing Windows refuses (<>:"|?* or a device name such as NUL), at most
// kMostNameLength long; "unnamed" for nothing left. Two texts may give the same name: reserve()
// keeps them apart.
QString safeName(const QString &text);

// The folder of a station's reports of one day.
QString dayFolder(const QString &root, const QString &station, const QDate &day);

// The three files of one unit's run.
struct Files
{
    QString xml;
    QString json;
    QString record;
};

// The names for a unit's run that started at, each created empty and new: the folder is made,
// and a name someone has already taken, in this process or another, gets the next count ("-2",
// "-3", ...). None, with the system's reason, when the folder takes no file.
std::optional<Files> reserve(const QString &root, const QString &station, const QString &unit,
                             const QDateTime &at, QString &error);

} // namespace unitreports
