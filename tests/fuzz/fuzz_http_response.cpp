// The loopback client's HTTP reader, fed in pieces whose size the input chooses.
#include "backend/HttpResponseParser.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = size_t(data[0] % 16) + 1;
    core::HttpResponseParser parser(4096, 1024);
    for (size_t i = 1; i < size; i += piece)
        parser.feed(QByteArray(reinterpret_cast<const char *>(data + i), qsizetype(std::min(piece, size - i))));
    parser.finish();
    if (parser.body().size() > 4096)
        std::abort();
    return 0;
}
