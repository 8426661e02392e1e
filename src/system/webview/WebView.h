#pragma once
// The web view code of the dashboard, built into the module (and linked directly by tests).
#include "system/WebViewApi.h"

namespace sys {
const WebViewApi *linkedWebViewApi();
}
