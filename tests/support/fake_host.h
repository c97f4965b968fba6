// A scriptable host for running the real plugin in-process: it defines the six
// host services, lets each test decide what they answer, and records every
// call the plugin makes.  Used by the tests, the benchmarks and the fuzzers.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "declarations.h"
#include "plugin_loader.h"

namespace fakehost
{

enum class Channel { Print, Error };

// Names the channel in test output.
void PrintTo(Channel channel, std::ostream *os);

struct ConsoleLine {
    Channel channel;
    std::string format; // the format text exactly as the plugin passed it
    std::string text;   // the formatted line
};

// How a service leaves its text in the caller's buffer.
enum class Fill {
    Terminated,  // cut to the buffer's size and NUL-terminated, as hosts should
    Unterminated // the text repeated over every byte of the buffer, and no NUL
};

// One answer of Plugin_FS_ReadLine: the value it returns and the text it
// leaves in the caller's buffer.
struct ReadStep {
    int32_t result;
    std::string text;
    Fill fill = Fill::Terminated;
};

struct ReadCall {
    int32_t size;
    fileHandle_t handle;
};

struct RenderCall {
    uint64_t id;
    int32_t size;
};

struct State {
    // What the services answer.
    bool fileExists = true;
    fileHandle_t handleToGive = 7;
    std::vector<ReadStep> script;
    int32_t resultAfterScript = 0;           // once the script is used up
    std::map<uint64_t, std::string> idTexts; // IDs not in here render as decimal
    Fill idFill = Fill::Terminated;          // how the texts of idTexts are left
    bool recordConsole = true;
    // Off for benchmarks: the records below would grow with every iteration
    // and their upkeep would be timed as the host's cost.
    bool recordCalls = true;
    // Fault injection: read number failReadAt (counted from 1; 0 for none)
    // returns -1 without using a script step, and with failReadsAfter so does
    // every read after it.
    size_t failReadAt = 0;
    bool failReadsAfter = false;

    // What the plugin did.
    std::vector<ConsoleLine> console;
    std::vector<std::string> opened;
    std::vector<ReadCall> reads;
    std::vector<fileHandle_t> closed;
    std::vector<RenderCall> renders;
    size_t nextStep = 0;
    size_t readCalls = 0; // counted even when calls are not recorded
};

// The one host state the services act on.
State &Host();

// Forgets every answer and record.
void ResetHost();

// Scripts the list file as these lines, each returned with result 1 and then
// end of file.
void ScriptLines(const std::vector<std::string> &lines);

// The console lines' formatted texts, in order.
std::vector<std::string> ConsoleTexts();

// The console lines' channels and formatted texts, in order.
using ChannelTexts = std::vector<std::pair<Channel, std::string>>;
ChannelTexts ConsoleChannelTexts();

// The built plugin: $KESTRAWL_PLUGIN if set, else the one from this build.
std::string PluginPath();

} // namespace fakehost
