// SVG through Qt SVG.
#include "draw/SvgPicture.h"

#include <QPainter>
#include <QSvgGenerator>

bool drawSvg(QIODevice &out, QSize size, const QString &title,
             const std::function<void(QPainter &)> &paint, QString *)
{
    QSvgGenerator svg;
    svg.setOutputDevice(&out);
    svg.setSize(size);
    // Its size is written in mm: at the 96 dpi renderers take, a pixel is a pixel.
    svg.setResolution(96);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setTitle(title);
    QPainter painter(&svg);
    paint(painter);
    return true;
}
