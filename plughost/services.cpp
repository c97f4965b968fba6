// The six services the host exports to plugins, found by a plugin's imports
// through the dynamic loader.
#include "services.h"

#include <cstdarg>

#include "function_declarations.h"
#include "host_output.h"
#include "id_text.h"
#include "watch_channel.h"

namespace plughost
{
namespace
{

// Shared by the services below, which take no context argument because plugins call them as plain
// C functions.
ServiceSetup setup;

// The file system, or nullptr after complaining that there is none.
FileService *Files(const char *service)
{
    // The complaint is made here, so a caller that gets nullptr has only to return its own failure
    // value.
    if (setup.files == nullptr)
        Complain(setup.errors, Finding::Problem,
                 std::string(service) + " refused: the host has no file system");
    return setup.files;
}

} // namespace

void InstallServices(const ServiceSetup &newSetup)
{
    setup = newSetup;
}

} // namespace plughost

// C linkage keeps the names unmangled, and default visibility lets the dynamic loader resolve a
// plugin's imports against them.
#define HOST_SERVICE extern "C" __attribute__((visibility("default")))

using plughost::setup;

// Formats one print service's text onto stream, flushed so that it keeps its
// place among the host's own lines; what names the service in a complaint.
__attribute__((format(printf, 4, 0))) static void
Print(std::FILE *stream, const char *service, const char *what, const char *fmt, va_list args)
{
    if (fmt == nullptr) {
        plughost::Complain(setup.errors, plughost::Finding::Conduct,
                           std::string(what) + " refused: a null format");
        return;
    }
    va_list again;
    // The first vsnprintf uses up args, so the copy for the second must be taken before it.
    va_copy(again, args);
    // The first pass only measures: "%d" with 42 gives 2, so text gets 2 characters and the second
    // pass may write 3 bytes, its NUL landing on the string's own terminator. A size of 0 or a
    // negative one, a formatting error, leaves text empty.
    int size = std::vsnprintf(nullptr, 0, fmt, args);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    plughost::PluginText(stream, service, text);
}

HOST_SERVICE void Plugin_Printf(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // host lives until the function returns, so formatting and output both fall inside the
    // service.
    plughost::InHost host(plughost::Service::Printf);
    Print(setup.console, "Plugin_Printf", "print", fmt, args);
    va_end(args);
}

HOST_SERVICE void Plugin_PrintError(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    plughost::InHost host(plughost::Service::PrintError);
    Print(setup.errors, "Plugin_PrintError", "print-error", fmt, args);
    va_end(args);
}

HOST_SERVICE int32_t Plugin_FS_SV_FOpenFileRead(const char *filename, fileHandle_t *fp)
{
    plughost::InHost host(plughost::Service::FOpenFileRead);
    if (fp == nullptr) {
        plughost::Complain(setup.errors, plughost::Finding::Conduct,
                           "open refused: no place to store the file handle");
        return -1;
    }
    // Handle 0 stands for failure: *fp is written on this path whether or not the open succeeds,
    // and the return value follows from it, 0 for an open file and -1 otherwise.
    plughost::FileService *files = plughost::Files("open");
    *fp = files != nullptr ? files->Open(filename) : 0;
    return *fp != 0 ? 0 : -1;
}

HOST_SERVICE int32_t Plugin_FS_ReadLine(void *buffer, int32_t len, fileHandle_t f)
{
    plughost::InHost host(plughost::Service::ReadLine);
    plughost::FileService *files = plughost::Files("read-line");
    return files != nullptr ? files->ReadLine(buffer, len, f) : -1;
}

HOST_SERVICE qboolean Plugin_FS_FCloseFile(fileHandle_t f)
{
    plughost::InHost host(plughost::Service::FCloseFile);
    plughost::FileService *files = plughost::Files("close");
    // The null test comes first, so without a file system the result is qfalse and Close is not
    // called.
    return files != nullptr && files->Close(f) ? qtrue : qfalse;
}

HOST_SERVICE void Plugin_SteamIDToString(uint64_t steamid, char *buffer, int32_t bufferlen)
{
    plughost::InHost host(plughost::Service::SteamIDToString);
    hostside::RenderIdText(steamid, buffer, bufferlen);
}
