#include "AppDelegate.h"

// The application and editing menus.
void AppDelegate::setupMainMenu()
{
    // Not built yet.
}
