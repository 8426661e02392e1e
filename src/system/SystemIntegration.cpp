#include "app/AppDelegate.h"

// Start at login, the root certificate and the dashboard window.
bool AppDelegate::isAutoStartEnabled()
{
    return true;  // Not built yet: reports enabled so start-up does not try to write it.
}

void AppDelegate::setAutoStart(bool enabled)
{
    Q_UNUSED(enabled);  // Not built yet.
}

void AppDelegate::toggleAutoStart(QAction *sender)
{
    Q_UNUSED(sender);
    setAutoStart(!isAutoStartEnabled());
}

void AppDelegate::checkAndPromptRootCertificate()
{
    // Not built yet.
}

void AppDelegate::installSystemCertificate()
{
    // Not built yet.
}

void AppDelegate::buildDashboardWindow()
{
    // Not built yet.
}

void AppDelegate::showMainWindow()
{
    if (!window)
        buildDashboardWindow();
    makeWindowKeyAndOrderFront();
}

void AppDelegate::loadDashboardURL()
{
    // Not built yet.
}
