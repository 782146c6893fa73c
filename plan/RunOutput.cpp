#include "plan/RunOutput.h"

QString RunOutput::stamp(const QDateTime &at)
{
    // Said in local time whatever the time was kept in: a pass keeps its start in universal
    // time, so that a run that reports nothing never reads the time zone.
    const QDateTime local = at.toLocalTime();
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString RunOutput::bar(int percent, const QString &tail)
{
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    return QStringLiteral("[%1%2] %3 %  %4")
        .arg(QString(filled, u'#'), QString(kWidth - filled, u'.'))
        .arg(percent, 3)
        .arg(tail);
}

QString RunOutput::progressLine(int percent, const QString &frames)
{
    return QStringLiteral("%1 %  %2").arg(percent).arg(frames);
}
