#pragma once

#include "session/Timeline.h"
#include "support/RecordExcerpt.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

// The timeline's tests: a record written by hand from 10:00 on 16 December 2026, a printer on
// /dev/ttyUSB0, made into the timeline the monitor and labeller-timeline draw.
namespace timelineExcerpt {

inline const QDateTime kStart(QDate(2026, 12, 16), QTime(10, 0));
inline const QString kConnected = QStringLiteral("event=connected device=/dev/ttyUSB0 baud=9600");

inline Timeline timelineOf(const RecordExcerpt &excerpt)
{
    Timeline timeline;
    for (const record::Entry &entry : excerpt.entries())
        timeline.add(entry);
    return timeline;
}

// ms after kStart, as the timeline's times are.
inline qint64 at(int ms)
{
    return kStart.addMSecs(ms).toMSecsSinceEpoch();
}

} // namespace timelineExcerpt

Q_DECLARE_METATYPE(RecordExcerpt)
