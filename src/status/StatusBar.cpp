#include "app/AppDelegate.h"

// The tray item, its menu and the 2-second status poll.
void AppDelegate::setupStatusBar()
{
    // Not built yet.
}

void AppDelegate::pollStatus()
{
    // Not built yet.
}
