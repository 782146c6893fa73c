#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

struct Step;

// What a report says was tested and with what, so that a unit's result can be traced to the plan
// and the format files it ran, the station, the operator and the program.
namespace provenance {

struct FileDigest
{
    QString path;
    qint64 size = -1; // -1: it could not be read
    QString sha256; // in hex
};

FileDigest digestOf(const QString &path, const QByteArray &content);
// The file as it is now on disk, read in pieces between which interrupted() is asked; none once
// it is.
std::optional<FileDigest> digestOf(const QString &path, const std::function<bool()> &interrupted);

struct Provenance
{
    QString station;
    QString operatorName; // empty: none was named
    QString version = QStringLiteral(LABELLER_VERSION);
    FileDigest plan; // no path: a command of the command line
    QList<FileDigest> formats; // each format file the steps send, once, in their order
};

// Each format file the steps send, once, in their order, as it is now on disk; none once
// interrupted() says so.
std::optional<QList<FileDigest>> formatsOf(const QList<Step> &steps,
                                           const std::function<bool()> &interrupted);

// The USB adapter at device as a report gives it ("0403:6001 serial A10K"); empty when it is none.
QString usbOf(const QString &device);

// As a JUnit test suite's properties.
QList<std::pair<QString, QString>> properties(const Provenance &tested);
QJsonObject json(const Provenance &tested);

} // namespace provenance
