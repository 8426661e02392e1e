#pragma once
// Every icon of the agent, drawn by code at the size and device pixel ratio it is shown at.
// Coordinates in the drawings are y-up (origin bottom-left), as the icons were designed.
//
// `size` is the icon's own size in points: icons laid out in fixed coordinates (lock, status
// padlock, the three menu icons) only gain empty space to the right and top when it grows; the
// others keep their margins and stretch. Asked for a pixmap or painted at another size, an
// icon is scaled evenly to fit (like an SVG icon), so ask for its own size to get it as drawn.
// Template icons (isMask() true) take the menu's text colour from the palette each time they
// are drawn; the others keep their own colours.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSizeF>

class VectorIcon
{
public:
    VectorIcon() = delete;

    static QIcon makeDocumentIcon(QSizeF size = {24, 24});
    static QIcon makeWarningIcon(QSizeF size = {24, 24});
    static QIcon makeLockIcon(const QColor &color, QSizeF size = {18, 18});
    static QIcon makeEyeIcon(const QColor &color, bool isClosed = false, QSizeF size = {20, 20});
    static QIcon makeCloseIcon(const QColor &color, QSizeF size = {12, 12});
    static QIcon makeGoldenLockStatusBarIcon(bool isConnected = true);  // 23 x 18, own colours
    // Template icons: drawn in the menu's text colour.
    static QIcon makeDashboardIcon(QSizeF size = {16, 16});
    static QIcon makeShieldSSLIcon(QSizeF size = {16, 16});
    static QIcon makeQuitIcon(QSizeF size = {16, 16});

    // `icon` rendered at `size` points and the given device pixel ratio (the image's pixel
    // size is size x ratio).
    static QImage renderImage(const QIcon &icon, QSize size, qreal devicePixelRatio);
};
