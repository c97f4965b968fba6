// What the fuzz targets share.
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ban_query.h"
#include "kestrawl/plugin_limits.h"

namespace fuzzsupport
{
namespace
{

const size_t kTableSize = MAX_BLOCKED_GUIDS;
const size_t kLineBufferSize = LINE_BUFFER_SIZE;
const size_t kEntryLength = GUID_FIELD_SIZE - 1;

hostside::LoadedPlugin LoadOrDie()
{
    hostside::LoadedPlugin plugin;
    std::string error;
    if (!hostside::LoadPlugin(fakehost::PluginPath(), &plugin, &error)) {
        std::fprintf(stderr, "fuzz: %s\n", error.c_str());
        std::abort();
    }
    return plugin;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsBlankOrEol(char c)
{
    return IsBlank(c) || c == '\r' || c == '\n';
}

// Adds the entry a line makes, if any: blanks and tabs off the front, those
// and CR and LF off the back, comments and empty lines skipped, the rest cut
// to the length of an entry.
void AddLine(const std::string &text, std::vector<std::string> *entries)
{
    std::string line = HandedOver(text, kLineBufferSize);
    line.erase(line.begin(), std::find_if_not(line.begin(), line.end(), IsBlank));
    line.erase(std::find_if_not(line.rbegin(), line.rend(), IsBlankOrEol).base(), line.end());
    if (line.empty() || line[0] == '#' || line[0] == '/')
        return;
    entries->push_back(line.substr(0, kEntryLength));
}

char FoldCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringCase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return FoldCase(x) == FoldCase(y);
           });
}

} // namespace

const hostside::LoadedPlugin &Plugin()
{
    static const hostside::LoadedPlugin plugin = LoadOrDie();
    return plugin;
}

bool Refused(const std::string &text)
{
    return banquery::LinesPrintedFor(Plugin().onPlayerGetBanStatus, text) == 1;
}

void Fail(const char *file, int line, const char *expectation)
{
    std::fprintf(stderr, "%s:%d: expected %s\n", file, line, expectation);
    std::abort();
}

ListOutcome PredictList(const std::vector<fakehost::ReadStep> &script, int32_t resultAfterScript)
{
    ListOutcome outcome;
    while (outcome.entries.size() < kTableSize) {
        const size_t call = outcome.reads++;
        const int32_t result = call < script.size() ? script[call].result : resultAfterScript;
        if (result == 0)
            break;
        if (result == -1) {
            outcome.readError = true;
            break;
        }
        FUZZ_CHECK(call < script.size()); // the host only ends a file with 0 or -1
        AddLine(script[call].text, &outcome.entries);
    }
    return outcome;
}

std::string HandedOver(const std::string &text, size_t size)
{
    return text.substr(0, std::min(text.find('\0'), size - 1));
}

bool Listed(const std::vector<std::string> &entries, const std::string &text)
{
    return !text.empty() && std::any_of(entries.begin(), entries.end(), [&](const std::string &e) {
        return EqualIgnoringCase(e, text);
    });
}

} // namespace fuzzsupport

// Loads the plugin before the first input, in every target, so that loading
// is never part of an input's run.
extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/)
{
    fuzzsupport::Plugin();
    return 0;
}
