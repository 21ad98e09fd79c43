#include "bitstream/MiniParser.h"

const uint8_t* FindStartCode(const uint8_t* p, int32_t length)
{
    if (!p || length < 4)
        return nullptr;
    for (int32_t i = 0; i <= length - 5; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)
            return p + i + 3;
    }
    return nullptr;
}

CMiniParser::~CMiniParser() = default;
