#pragma once
// Every icon of the agent, drawn by code at the size and device pixel ratio it is shown at.
// Coordinates in the drawings are y-up (origin bottom-left), as the icons were designed.

#include <QColor>
#include <QIcon>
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
};
