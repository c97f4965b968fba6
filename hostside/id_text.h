// Text helpers shared by every host-side program: how IDs are rendered and how
// a text goes into a caller's fixed-size buffer.
#pragma once

#include <cstdint>

namespace hostside
{

// Copies as much of text as fits into buffer of size bytes, NUL-terminated,
// and writes nothing past buffer[size - 1]; a size below 1 writes nothing.
void CopyToBuffer(const char *text, char *buffer, int32_t size);

// Renders id as unsigned decimal into buffer of size bytes, cut to fit.
void RenderIdText(uint64_t id, char *buffer, int32_t size);

// Parses text as an unsigned decimal 64-bit number: digits only, no sign,
// no blanks, no overflow.  Returns false and leaves *id alone otherwise.
bool ParseIdText(const char *text, uint64_t *id);

} // namespace hostside
