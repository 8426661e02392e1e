#include "SystemLog.h"

#include <cstdio>
#include <syslog.h>

void systemLog(const QString &line)
{
    static const bool opened = [] {
        openlog("talvorsign", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    const QByteArray utf8 = line.toUtf8();
    syslog(LOG_NOTICE, "%s", utf8.constData());
    std::fprintf(stderr, "%s\n", utf8.constData());
    std::fflush(stderr);
}
