/*
 * Gathers the facts that tie a result to what was tested, and renders them for the reports.
 * Digests are SHA-256 in hex, taken either from bytes already in memory or from a file read in
 * pieces; formatsOf uses the second way for the files its steps send. An interruption comes back
 * as no value, an unreadable file as a digest of size -1. A filled Provenance goes out in two
 * forms, flat pairs from properties and a nested object from json, so a field added to one is
 * missing from the other until added there too.
 */
#include "plan/Provenance.h"

#include "plan/Step.h"
#include "plan/StepCommand.h"
#include "serial/DeviceIdentity.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>

namespace provenance {

FileDigest digestOf(const QString &path, const QByteArray &content)
{
    return {
        path, content.size(),
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex())};
}

std::optional<FileDigest> digestOf(const QString &path, const std::function<bool()> &interrupted)
{
    // Limits both the memory a large file takes and the wait until interrupted() is asked again:
    // 10 MiB are read in three pieces.
    constexpr qint64 kPiece = qint64(4) * 1024 * 1024;
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly))
        return FileDigest{path, -1, {}};
    qint64 size = 0;
    // An empty file skips the loop and gets size 0 and the hash of no bytes, which tells it from
    // an unreadable one.
    while (!file.atEnd()) {
        if (interrupted())
            return std::nullopt;
        const QByteArray piece = file.read(kPiece);
        // atEnd() promised more, so an empty piece is a failed read; the partial hash is dropped,
        // not passed off as the file's.
        if (piece.isEmpty())
            return FileDigest{path, -1, {}};
        hash.addData(piece);
        size += piece.size();
    }
    return FileDigest{path, size, QString::fromLatin1(hash.result().toHex())};
}

std::optional<QList<FileDigest>> formatsOf(const QList<Step> &steps,
                                           const std::function<bool()> &interrupted)
{
    QStringList paths;
    // Paths are compared as written, so two spellings of one file give two entries. front() needs
    // the step to have an argument.
    for (const Step &step : steps)
        if (step.command->usesPort && step.command->argumentIsPath
            && !paths.contains(step.arguments.front()))
            paths.append(step.arguments.front());
    QList<FileDigest> formats;
    for (const QString &path : std::as_const(paths)) {
        std::optional<FileDigest> digest = digestOf(path, interrupted);
        if (!digest)
            return std::nullopt;
        formats.append(*digest);
    }
    return formats;
}

QString usbOf(const QString &device)
{
    const std::optional<UsbIdentity> usb = DeviceSurvey::system().describe(device).usb;
    if (!usb)
        return {};
    // Ids are padded to four hex digits: 0x403 prints as 0403. The serial number goes in last, as
    // a further arg() could replace a %1 inside it.
    return QStringLiteral("%1:%2%3")
        .arg(usb->vendorId, 4, 16, QLatin1Char('0'))
        .arg(usb->productId, 4, 16, QLatin1Char('0'))
        .arg(usb->serialNumber.isEmpty() ? QString()
                                         : QStringLiteral(" serial ") + usb->serialNumber);
}

QList<std::pair<QString, QString>> properties(const Provenance &tested)
{
    QList<std::pair<QString, QString>> list{{QStringLiteral("station"), tested.station},
                                            {QStringLiteral("operator"), tested.operatorName},
                                            {QStringLiteral("version"), tested.version}};
    if (!tested.plan.path.isEmpty())
        list += {{QStringLiteral("plan"), tested.plan.path},
                 {QStringLiteral("planSize"), QString::number(tested.plan.size)},
                 {QStringLiteral("planSha256"), tested.plan.sha256}};
    // Numbered from 1: formatFile1, formatFile1Size, formatFile1Sha256.
    for (qsizetype i = 0; i < tested.formats.size(); ++i) {
        const FileDigest &format = tested.formats.at(i);
        const QString name = QStringLiteral("formatFile%1").arg(i + 1);
        list += {{name, format.path},
                 {name + QStringLiteral("Size"), QString::number(format.size)},
                 {name + QStringLiteral("Sha256"), format.sha256}};
    }
    return list;
}

QJsonObject json(const Provenance &tested)
{
    const auto file = [](const FileDigest &digest) {
        return QJsonObject{{QStringLiteral("path"), digest.path},
                           {QStringLiteral("size"), digest.size},
                           {QStringLiteral("sha256"), digest.sha256}};
    };
    QJsonArray formats;
    for (const FileDigest &format : tested.formats)
        formats.append(file(format));
    // Without a plan file the plan key stays, as null, where properties leaves its three names
    // out.
    return {{QStringLiteral("station"), tested.station},
            {QStringLiteral("operator"), tested.operatorName},
            {QStringLiteral("version"), tested.version},
            {QStringLiteral("plan"), tested.plan.path.isEmpty() ? QJsonValue() : file(tested.plan)},
            {QStringLiteral("formatFiles"), formats}};
}

} // namespace provenance
