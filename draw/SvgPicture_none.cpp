// A build without Qt SVG draws PNG only.
#include "draw/SvgPicture.h"

bool drawSvg(QIODevice &, QSize, const QString &, const std::function<void(QPainter &)> &,
             QString *error)
{
    *error = QStringLiteral("this build draws no SVG: name a .png file instead");
    return false;
}
