// A scriptable host for running the real plugin in-process.
#include "fake_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "function_declarations.h"
#include "id_text.h"

namespace fakehost
{
namespace
{

// The accessors above the services and the services themselves share this one object: a test sets
// the answers and reads the records while the plugin changes them through its calls.
State state;

// The plugin's formats reach vsnprintf through here; the attribute tells the
// compiler that fmt is checked at the service, not at this call.
__attribute__((format(printf, 2, 0))) void Record(Channel channel, const char *fmt, va_list args)
{
    // Returns before formatting, so a benchmark with the console off does not pay for vsnprintf.
    if (!state.recordConsole)
        return;
    // A longer line is cut to 4095 characters in the record.
    char line[4096];
    std::vsnprintf(line, sizeof line, fmt, args);
    state.console.push_back({channel, fmt, line});
}

// Leaves text in buffer of size bytes the way fill says.
void Leave(const std::string &text, Fill fill, char *buffer, int32_t size)
{
    // An empty text cannot be repeated, as the modulo below would divide by zero, so it is
    // terminated even when fill is Unterminated.
    if (fill == Fill::Terminated || text.empty()) {
        hostside::CopyToBuffer(text.c_str(), buffer, size);
        return;
    }
    // Text "ab" in a buffer of 5 bytes becomes "ababa", with no NUL.
    for (int32_t i = 0; i < size; i++)
        buffer[i] = text[static_cast<size_t>(i) % text.size()];
}

// With failReadAt 3, read 3 fails and read 4 succeeds; with failReadsAfter set as well, read 4 and
// those after it fail too.
bool ReadFails(size_t call)
{
    if (state.failReadAt == 0)
        return false;
    return call == state.failReadAt || (state.failReadsAfter && call > state.failReadAt);
}

} // namespace

State &Host()
{
    return state;
}

// Assigns over the same object, so a reference obtained from Host() stays valid and sees the
// defaults.
void ResetHost()
{
    state = State{};
}

// Rewinds to the first step but leaves readCalls alone, so failReadAt goes on counting reads made
// before the new script.
void ScriptLines(const std::vector<std::string> &lines)
{
    state.script.clear();
    state.nextStep = 0;
    for (const std::string &line : lines)
        state.script.push_back({1, line});
}

std::vector<std::string> ConsoleTexts()
{
    std::vector<std::string> texts;
    for (const ConsoleLine &line : state.console)
        texts.push_back(line.text);
    return texts;
}

ChannelTexts ConsoleChannelTexts()
{
    ChannelTexts lines;
    for (const ConsoleLine &line : state.console)
        lines.emplace_back(line.channel, line.text);
    return lines;
}

void PrintTo(Channel channel, std::ostream *os)
{
    *os << (channel == Channel::Print ? "Print" : "Error");
}

std::string PluginPath()
{
    const char *env = std::getenv("KESTRAWL_PLUGIN");
    // An empty variable counts as unset.
    return env != nullptr && *env != '\0' ? env : KESTRAWL_PLUGIN_PATH;
}

} // namespace fakehost

// ---- The services, found by the plugin's imports through the dynamic loader.

#define FAKE_HOST_SERVICE extern "C" __attribute__((visibility("default")))

using fakehost::state;

FAKE_HOST_SERVICE void Plugin_Printf(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    fakehost::Record(fakehost::Channel::Print, fmt, args);
    va_end(args);
}

FAKE_HOST_SERVICE void Plugin_PrintError(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    fakehost::Record(fakehost::Channel::Error, fmt, args);
    va_end(args);
}

// A missing file gives handle 0 and result -1; the path is recorded in both cases.
FAKE_HOST_SERVICE int32_t Plugin_FS_SV_FOpenFileRead(const char *filename, fileHandle_t *fp)
{
    if (state.recordCalls)
        state.opened.push_back(filename);
    *fp = state.fileExists ? state.handleToGive : 0;
    return state.fileExists ? 0 : -1;
}

FAKE_HOST_SERVICE int32_t Plugin_FS_ReadLine(void *buffer, int32_t len, fileHandle_t f)
{
    if (state.recordCalls)
        state.reads.push_back({len, f});
    // The count goes up before the test, so the first read is number 1. An injected failure comes
    // before the script is consulted, which leaves its step for the next read, and the buffer is
    // not touched.
    if (fakehost::ReadFails(++state.readCalls))
        return -1;
    // Once the script is used up, the buffer keeps what it held and only the result tells the
    // plugin so.
    if (state.nextStep >= state.script.size())
        return state.resultAfterScript;
    const fakehost::ReadStep &step = state.script[state.nextStep++];
    fakehost::Leave(step.text, step.fill, static_cast<char *>(buffer), len);
    return step.result;
}

FAKE_HOST_SERVICE qboolean Plugin_FS_FCloseFile(fileHandle_t f)
{
    if (state.recordCalls)
        state.closed.push_back(f);
    return qtrue;
}

FAKE_HOST_SERVICE void Plugin_SteamIDToString(uint64_t steamid, char *buffer, int32_t bufferlen)
{
    if (state.recordCalls)
        state.renders.push_back({steamid, bufferlen});
    // Looks up with find, since operator[] would add an empty text for an unknown ID and later
    // calls would then render it empty.
    auto it = state.idTexts.find(steamid);
    if (it != state.idTexts.end())
        fakehost::Leave(it->second, state.idFill, buffer, bufferlen);
    else
        hostside::RenderIdText(steamid, buffer, bufferlen);
}
