// Whatever answers a sign request: the answer decoder.
#include "backend/CoreApi.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const core::SignAnswer answer = core::decodeSignAnswer(body);
    if (answer.kind != core::SignAnswer::Kind::Invalid && answer.text.isNull())
        std::abort();
    return 0;
}
