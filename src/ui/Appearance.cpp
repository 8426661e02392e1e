#include "Appearance.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>

namespace ui {

bool isDarkAppearance(const QWidget *view)
{
    const QPalette palette = view ? view->palette() : QApplication::palette();
    return palette.color(QPalette::Window).lightness() < 128;
}

QRect mainScreenVisibleFrame()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry();
    return QRect(0, 0, 1440, 900);
}

}  // namespace ui
