// Lines the host prints of its own accord.
#include "host_output.h"

#include <cerrno>
#include <cstring>

#include "plugin_watch.h"

namespace plughost
{
namespace
{

// The first stream whose flush failed, and errno then; a stream's error flag
// stays set, but errno is gone by the time anyone asks.
std::FILE *failedStream = nullptr;
int failure = 0;

} // namespace

void HostLine(std::FILE *stream, const std::string &text)
{
    // One write, so that on an unbuffered stream the line goes out whole.
    std::string line = kHostTag + text + "\n";
    InHost host;
    std::fwrite(line.data(), 1, line.size(), stream);
    Flush(stream);
}

void Flush(std::FILE *stream)
{
    // An unbuffered stream fails in the write itself, and its flush succeeds.
    if ((std::fflush(stream) == 0 && std::ferror(stream) == 0) || failedStream != nullptr)
        return;
    failedStream = stream;
    failure = errno;
}

bool CloseOutput(std::FILE *stream, std::string *error)
{
    Flush(stream);
    bool lost = std::ferror(stream) != 0;
    int why = failedStream == stream && failure != 0 ? failure : EIO;
    if (std::fclose(stream) != 0 && !lost) {
        lost = true;
        why = errno;
    }
    if (lost)
        *error = std::strerror(why);
    return !lost;
}

} // namespace plughost
