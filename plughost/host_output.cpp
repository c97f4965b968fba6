// Lines the host prints of its own accord.
#include "host_output.h"

namespace plughost
{

void HostLine(std::FILE *stream, const std::string &text)
{
    std::fputs(kHostTag, stream);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace plughost
