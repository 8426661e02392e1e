#pragma once
#include <QString>

// One line to the system log (syslog) and to standard error, written literally.
void systemLog(const QString &line);
