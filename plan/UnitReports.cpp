#include "plan/UnitReports.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace unitreports {

namespace {

bool isKept(QChar c)
{
    static const QString kMarks = QStringLiteral("-_.+@#=,~");
    return c.isLetterOrNumber() || kMarks.contains(c);
}

// Windows opens the device, whatever the extension, for these names.
bool isDeviceName(const QString &name)
{
    static const QRegularExpression kDevices(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return kDevices.match(name).hasMatch();
}

// A file made new, none if the name was taken; throws nothing, says why when it failed otherwise.
std::optional<bool> createNew(const QString &path, QString &error)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return true;
    if (QFileInfo::exists(path))
        return false;
    error = file.errorString();
    return std::nullopt;
}

} // namespace

QString safeName(const QString &text)
{
    QString name;
    for (const QChar c : text)
        name += isKept(c) || c.isSurrogate() ? c : u'_';
    // A surrogate alone is no character.
    for (qsizetype i = 0; i < name.size(); ++i) {
        const bool paired = name.at(i).isHighSurrogate()
            ? i + 1 < name.size() && name.at(i + 1).isLowSurrogate()
            : !name.at(i).isLowSurrogate() || (i > 0 && name.at(i - 1).isHighSurrogate());
        if (name.at(i).isSurrogate() && !paired)
            name[i] = u'_';
    }
    if (name.size() > kMostNameLength)
        name.truncate(name.at(kMostNameLength - 1).isHighSurrogate() ? kMostNameLength - 1
                                                                     : kMostNameLength);
    // Leading dots hide a file or climb a folder, trailing ones Windows drops, and no ".." is
    // left for anyone to take for one.
    for (qsizetype i = 0; i < name.size() && name.at(i) == u'.'; ++i)
        name[i] = u'_';
    if (name.endsWith(u'.'))
        name.back() = u'_';
    name.replace(QStringLiteral(".."), QStringLiteral("__"));
    if (name.isEmpty())
        return QStringLiteral("unnamed");
    return isDeviceName(name) ? u'_' + name : name;
}

QString dayFolder(const QString &root, const QString &station, const QDate &day)
{
    return QDir(root).filePath(safeName(station) + u'/' + day.toString(Qt::ISODate));
}

std::optional<Files> reserve(const QString &root, const QString &station, const QString &unit,
                             const QDateTime &at, QString &error)
{
    const QDir folder(dayFolder(root, station, at.date()));
    if (!folder.mkpath(QStringLiteral("."))) {
        error = QStringLiteral("cannot make the folder %1").arg(folder.path());
        return std::nullopt;
    }
    const QString base = folder.filePath(safeName(unit) + at.toString(QStringLiteral("'-'HHmmss")));
    for (int count = 1;; ++count) {
        const QString stem = count == 1 ? base : QStringLiteral("%1-%2").arg(base).arg(count);
        const Files files{stem + QStringLiteral(".xml"), stem + QStringLiteral(".json"),
                          stem + QStringLiteral(".log")};
        // The XML is the claim: whoever makes it has the name, and the others beside it.
        const std::optional<bool> made = createNew(files.xml, error);
        if (!made)
            return std::nullopt;
        if (!*made)
            continue;
        for (const QString &other : {files.json, files.record}) {
            if (createNew(other, error) != true) {
                if (error.isEmpty())
                    error = QStringLiteral("%1 is there already").arg(other);
                return std::nullopt;
            }
        }
        return files;
    }
}

} // namespace unitreports
