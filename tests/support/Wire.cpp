/*
 * Turns the status and settings tables into test rows and expected file text, and reads a session
 * or a log back as lists of words. The functions keep no state of their own.
 */
#include "support/Wire.h"

#include "serial/TApdComPort.h"
#include "session/LineLog.h"
#include "session/PrinterSession.h"
#include "settings/PrinterSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

QString writeFormatFile(const QTemporaryDir &dir, const QByteArray &content)
{
    QFile file(dir.filePath(QStringLiteral("label.dwn")));
    // The name is fixed, so a second call with the same folder replaces the first file.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write the format file");
    return file.fileName();
}

QStringList downloadLeftovers(const PrinterSession &session)
{
    QStringList left;
    if (session.isDownloading())
        left.append(QStringLiteral("a download still runs"));
    if (!session.isPolling())
        left.append(QStringLiteral("the poll has not started again"));
    return left;
}

QByteArray statusRowName(const KnownStatus &status)
{
    // Code 4 becomes "4", then "04"; 0x1C becomes "1c", then "1C". Only the digits are
    // upper-cased, so the prefix stays "0x".
    return QByteArray("0x") + QByteArray::number(status.code, 16).rightJustified(2, '0').toUpper()
        + ' ' + status.text;
}

void autoPrintReplyRows()
{
    QTest::addColumn<int>("reply");
    QTest::addColumn<bool>("prints");
    // "Ok", the printer empty or not; a label waiting to be taken, a full take-up, faults.
    for (const KnownStatus &status : kKnownStatuses)
        QTest::newRow(statusRowName(status).constData())
            << status.code << (QByteArrayView(status.kind) == "ready");
}

QByteArray printerSettingLines(const QHash<QByteArray, QByteArray> &values)
{
    QByteArray lines;
    for (auto row = std::rbegin(settings::kPrinterSettings);
         row != std::rend(settings::kPrinterSettings); ++row) {
        // A key in values that no row of the table has is ignored without a word.
        const QByteArray key = QString::fromUtf16(row->key).toLatin1();
        lines += key + '=' + values.value(key, row->byDefault) + '\n';
    }
    return lines;
}

QStringList meaningsOf(const LineLog &log)
{
    QStringList texts;
    // endSeq() is one past the last entry: 5 and 8 give entries 5, 6 and 7, and equal bounds give
    // an empty list.
    for (qint64 seq = log.firstSeq(); seq < log.endSeq(); ++seq)
        texts.append(log.entry(seq).meaning);
    return texts;
}
