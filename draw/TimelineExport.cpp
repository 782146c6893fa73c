/*
 * Writes a stretch of a timeline to an SVG or PNG file, chosen by the ending of the file's name.
 * Both formats share one size, font, palette and drawing area, and both are drawn into a memory
 * buffer that is written to disk only at the end. An error in the SVG writer or an unknown ending
 * therefore returns before the file is touched.
 */
#include "draw/TimelinePainter.h"

#include "draw/SvgPicture.h"
#include "files/WholeFile.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

namespace {

const QSize kExportSize(1600, 440);

} // namespace

TimelinePainter TimelinePainter::forExport(const Timeline &timeline, qint64 fromMs, qint64 toMs)
{
    // A size of its own, not the screen's: the picture reads the same wherever it was made.
    QFont font;
    font.setPixelSize(13);
    return {timeline, fromMs, toMs, font};
}

QRectF TimelinePainter::exportArea()
{
    // Leaves 8 pixels free on each side: of 1600 by 440, the drawing gets 1584 by 424.
    return QRectF(QPointF(0, 0), kExportSize).adjusted(8, 8, -8, -8);
}

bool exportTimeline(const Timeline &timeline, qint64 fromMs, qint64 toMs, const QString &path,
                    QString *error)
{
    const QSize size = kExportSize;
    QPalette light;
    // Set by hand so that these colours stay readable on the white ground when the desktop's
    // palette is dark.
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    light.setColor(QPalette::Mid, QColor(0x9e, 0x9e, 0x9e));
    light.setColor(QPalette::Highlight, QColor(0x0d, 0x47, 0xa1));
    const TimelinePainter drawing = TimelinePainter::forExport(timeline, fromMs, toMs);
    const QRectF area = TimelinePainter::exportArea();
    // Lower case, so that a name ending in .SVG or .PNG is taken too.
    const QString suffix = QFileInfo(path).suffix().toLower();
    // Drawn in memory first: the file is written whole or not at all.
    QBuffer picture;
    picture.open(QIODevice::WriteOnly);
    if (suffix == u"svg") {
        const auto paint = [&](QPainter &painter) {
            // Fills the whole picture, since the drawing is given only the area inside the margin.
            painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
            drawing.paint(painter, area, light);
        };
        QString why;
        if (!drawSvg(picture, size, QStringLiteral("Labeller timeline: %1").arg(drawing.title()),
                     paint, &why)) {
            *error = QStringLiteral("%1: %2").arg(path, why);
            return false;
        }
    } else if (suffix == u"png") {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            // The inner block ends the painter before the image is saved, so all the drawing is in
            // the image by then.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            drawing.paint(painter, area, light);
        }
        image.save(&picture, "PNG");
    } else {
        *error = QStringLiteral("%1: expected a name ending in .svg or .png").arg(path);
        return false;
    }
    if (const std::optional<QString> reason = files::writeWhole(path, picture.data())) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, *reason);
        return false;
    }
    return true;
}
