#pragma once
// Light or dark, and frames written with the origin at the bottom-left corner.

#include <QRect>

class QWidget;

namespace ui {

// Dark when the window colour of the view's palette is dark (lightness below the middle).
// Every view that picks light or dark colours asks this one function. A null view asks the
// application's palette.
bool isDarkAppearance(const QWidget *view);

// A frame given as (x, y, width, height) with y counted upwards from the bottom edge of a
// parent `parentHeight` high, in the parent's top-left based coordinates.
constexpr QRect appKitFrame(int parentHeight, int x, int y, int width, int height)
{
    return QRect(x, parentHeight - y - height, width, height);
}

// A window of the given size centred in `visibleFrame`.
constexpr QRect centredFrame(const QRect &visibleFrame, int width, int height)
{
    return QRect(visibleFrame.x() + (visibleFrame.width() - width) / 2,
                 visibleFrame.y() + (visibleFrame.height() - height) / 2, width, height);
}

// The primary screen's area free of panels, or (0, 0, 1440, 900) when there is no screen.
QRect mainScreenVisibleFrame();

}  // namespace ui
