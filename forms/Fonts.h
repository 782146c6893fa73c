#pragma once

#include <QFont>

// The sans-serif the windows' forms are laid out in, at a pixel height; Arial's metrics come
// closest.
inline QFont designFont(int pixelSize)
{
    QFont font;
    font.setFamilies(
        {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}
