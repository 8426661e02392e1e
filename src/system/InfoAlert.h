#pragma once
// The system integration's informational alert: message, informative text, one OK button,
// modal. Tests install a responder that receives the built box instead of it being run,
// so no test ever blocks on it.

#include <QMessageBox>
#include <functional>

namespace sys {

using AlertResponder = std::function<void(QMessageBox &)>;

// While a responder is set (non-empty), alerts go to it and return at once.
void setAlertResponder(AlertResponder responder);

void showInformationAlert(QWidget *parent, const QString &message, const QString &informativeText);

}  // namespace sys
