// Text helpers shared by every host-side program.
#include "id_text.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace hostside
{

// Turns 64-bit IDs into decimal text and back. Rendering ends in the bounded copy, so a short
// buffer holds only the leading digits, which can still parse, but as a different ID.
void CopyToBuffer(const char *text, char *buffer, int32_t size)
{
    if (buffer == nullptr || size < 1)
        return;
    size_t n = std::strlen(text);
    if (n > static_cast<size_t>(size - 1))
        n = static_cast<size_t>(size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

void RenderIdText(uint64_t id, char *buffer, int32_t size)
{
    // UINT64_MAX has 20 digits, so with the NUL the longest ID fits exactly.
    char digits[21];
    std::snprintf(digits, sizeof digits, "%" PRIu64, id);
    CopyToBuffer(digits, buffer, size);
}

bool ParseIdText(const char *text, uint64_t *id)
{
    if (text == nullptr || *text == '\0')
        return false;
    uint64_t value = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9')
            return false;
        unsigned digit = static_cast<unsigned>(*p - '0');
        // Tested before multiplying, because unsigned arithmetic wraps silently: after
        // 1844674407370955161, a digit 5 still gives UINT64_MAX, while 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *id = value;
    return true;
}

} // namespace hostside
