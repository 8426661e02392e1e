// A sign-request URL from any web page: the parser behind the PIN dialog's texts.
#include "signing/SignRequest.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString url = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const signing::SignRequest request = signing::parseSignRequest(url);
    if (request.url != url)  // what gets signed is the text as received, always
        std::abort();
    signing::percentDecodedOrSame(url);
    return 0;
}
