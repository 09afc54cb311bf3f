#pragma once

#include <QFont>

// The application's font with only the size set, so the family and the
// rest keep following the application.
inline QFont pointSizeFont(int pointSize)
{
    QFont font;
    font.setPointSize(pointSize);
    return font;
}
