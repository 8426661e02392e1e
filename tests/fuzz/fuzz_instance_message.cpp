// What any process of the user can write to the single-instance socket.
#include "app/InstanceMessage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = size_t(data[0] % 32) + 1;
    instance::MessageReader reader;
    for (size_t i = 1; i < size; i += piece)
        reader.feed(QByteArray(reinterpret_cast<const char *>(data + i), qsizetype(std::min(piece, size - i))));
    if (reader.urls().size() > qsizetype(size))
        std::abort();
    return 0;
}
