// What the core reports about itself, all the way to the texts of the tray item: the status
// decoder, then the presentation and its two text derivations on the decoded fields, and
// the derivations once more on the raw input read as UTF-8 text.
#include "backend/CoreApi.h"
#include "status/StatusPresentation.h"

#include <cstdlib>

namespace {
void checkUnit(const QString &subject)
{
    const QString unit = status::shortUnitName(subject);
    if (status::graphemeCount(unit) > 24)
        std::abort();
    if (!subject.isEmpty() && unit.isEmpty())
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto decoded = core::decodeBackendStatus(bytes)) {
        const status::StatusPresentation p = status::presentStatus(*decoded);
        if (p.buttonTitle.isEmpty() || !p.buttonTitle.startsWith(QLatin1Char(' ')))
            std::abort();
        checkUnit(decoded->certSubject);
        if (status::graphemeCount(status::hostLabel(decoded->remoteHost)) > 8)
            std::abort();
    }
    const QString text = QString::fromUtf8(bytes);
    checkUnit(text);
    const QString host = status::hostLabel(text);
    if (host.isEmpty() || status::graphemeCount(host) > 8)
        std::abort();
    return 0;
}
