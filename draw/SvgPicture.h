#pragma once

#include <QSize>
#include <QString>

#include <functional>

class QIODevice;
class QPainter;

// An SVG picture of size, titled, drawn by paint into out. False, with why, where this build has
// no SVG writer (Qt SVG is not in every Qt).
bool drawSvg(QIODevice &out, QSize size, const QString &title,
             const std::function<void(QPainter &)> &paint, QString *error);
