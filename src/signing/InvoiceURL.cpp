#include "app/AppDelegate.h"

// A sign-request URL opened by the browser.
void AppDelegate::processInvoiceURL(const QString &url)
{
    Q_UNUSED(url);  // Not built yet.
}
