// Whatever answers on the core's port: the status decoder.
#include "backend/CoreApi.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto status = core::decodeBackendStatus(body);
    if (status && status->hasCertificate() && (!status->connected || status->certSubject.isEmpty()))
        std::abort();
    return 0;
}
