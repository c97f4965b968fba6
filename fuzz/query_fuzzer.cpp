// The stand-in host's query input: the input is a stream of query lines, split
// as the host splits standard input and parsed as it parses each line.
//
// Properties: no line kept is longer than the cap allows, and the lines are
// the stream's own; every complaint is one line of bounded size with every
// byte from the input escaped; a parsed query agrees with a second reading of
// the query rules written here, its fields and answer being what its end
// holds, and rendered back into a line parses to the same query; a skipped
// line is blank or a comment, and "init" is the only word of an init line.
//
// The same stream is then answered by a session run through plughost's
// watch, in a child process, against a plugin of the target's own that
// refuses odd player IDs and ends the process with _exit(9) for the player
// "quit": the session asks exactly the queries that parse, up to that one,
// and ends with its tally and status, or with the watch's one line naming
// the query.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "plugin_watch.h"
#include "query.h"
#include "session.h"

namespace
{

using plughost::kMaxQueryBytes;
using plughost::Query;
using plughost::QueryLine;

// Field quotes of 40 bytes at four characters a byte, a 32-byte name alike,
// and the words around them.
const size_t kMaxErrorBytes = 400;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsPrintable(char c)
{
    return c >= 0x20 && c < 0x7F;
}

// A final LF or CR LF is not part of a query.
std::string WithoutLineEnd(std::string line)
{
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The query rules once more: blanks, digits, blanks, digits, blanks, the name.
bool ReadDigits(const std::string &text, size_t *pos, uint64_t *value)
{
    size_t start = *pos;
    *value = 0;
    for (; *pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9'; ++*pos) {
        uint64_t digit = static_cast<uint64_t>(text[*pos] - '0');
        if (*value > (UINT64_MAX - digit) / 10)
            return false;
        *value = *value * 10 + digit;
    }
    return *pos > start && (*pos == text.size() || IsBlank(text[*pos]));
}

bool SecondReading(const std::string &text, Query *query)
{
    size_t pos = 0;
    while (pos < text.size() && IsBlank(text[pos]))
        pos++;
    if (!ReadDigits(text, &pos, &query->playerId))
        return false;
    while (pos < text.size() && IsBlank(text[pos]))
        pos++;
    if (!ReadDigits(text, &pos, &query->steamId))
        return false;
    while (pos < text.size() && IsBlank(text[pos]))
        pos++;
    query->name = text.substr(pos);
    if (query->name.size() > 32)
        return false;
    // Printable ASCII, tabs and bytes from 0x80 up make a name; nothing else.
    return std::all_of(query->name.begin(), query->name.end(), [](char c) {
        return IsPrintable(c) || c == '\t' || static_cast<unsigned char>(c) >= 0x80;
    });
}

// The words of text, split at blanks.
std::vector<std::string> Words(const std::string &text)
{
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && IsBlank(text[pos]))
            pos++;
        size_t start = pos;
        while (pos < text.size() && !IsBlank(text[pos]))
            pos++;
        if (pos > start)
            words.push_back(text.substr(start, pos - start));
    }
    return words;
}

bool IsFieldWord(const std::string &word)
{
    const char *const keys[] = {
        "adr=", "adminname=", "adminsteamid=", "expire=", "duration=", "created="};
    return std::any_of(std::begin(keys), std::end(keys),
                       [&](const char *key) { return word.rfind(key, 0) == 0; });
}

// True when the rest of a query line, past its IDs, ends in what the parser
// reads off its end: a field of a known key, or an arrow.
bool HasTail(const std::string &rest)
{
    std::vector<std::string> words = Words(rest);
    return !words.empty() && (IsFieldWord(words.back()) || words.back() == "=>" ||
                              (words.size() >= 2 && words[words.size() - 2] == "=>"));
}

// The fields and the answer of a query as a line's end gives them.
std::string Tail(const Query &query)
{
    std::string tail;
    for (const plughost::QueryField &field : query.fields)
        tail += " " + field.key + "=" + field.value;
    if (query.expected != plughost::Answer::Any)
        tail += query.expected == plughost::Answer::Refused ? " => refused" : " => allowed";
    return tail;
}

// True when rest, the text past the IDs, is the parsed name followed by the
// parsed fields and answer, blanks apart, or the name alone when there are none.
bool TailAgrees(const std::string &rest, const Query &query)
{
    std::string tail = Tail(query);
    if (tail.empty())
        return rest == query.name && !HasTail(rest);
    if (rest.compare(0, query.name.size(), query.name) != 0)
        return false;
    std::string after = rest.substr(query.name.size());
    bool apart =
        query.name.empty() || (!IsBlank(query.name.back()) && !after.empty() && IsBlank(after[0]));
    return apart && Words(after) == Words(tail);
}

void CheckLine(const std::string &line)
{
    Query query;
    std::string error;
    QueryLine kind = plughost::ParseQuery(line, &query, &error);
    std::string text = WithoutLineEnd(line);
    Query expected;
    bool valid = text.size() <= kMaxQueryBytes && SecondReading(text, &expected);

    if (kind == QueryLine::Init) {
        FUZZ_CHECK(Words(text) == std::vector<std::string>{"init"});
        return;
    }
    if (kind == QueryLine::Error) {
        FUZZ_CHECK(!valid || HasTail(expected.name));
        FUZZ_CHECK(!error.empty() && error.size() <= kMaxErrorBytes);
        for (char c : error)
            FUZZ_CHECK(IsPrintable(c));
        return;
    }
    if (kind == QueryLine::Skip) {
        size_t first = text.find_first_not_of(" \t");
        FUZZ_CHECK(first == std::string::npos || text[first] == '#');
        return;
    }
    FUZZ_CHECK(valid || HasTail(expected.name));
    FUZZ_CHECK(query.playerId == expected.playerId && query.steamId == expected.steamId);
    FUZZ_CHECK(TailAgrees(expected.name, query));

    std::string rendered = std::to_string(query.playerId) + " " + std::to_string(query.steamId) +
                           " " + query.name + Tail(query);
    Query again;
    FUZZ_CHECK(plughost::ParseQuery(rendered, &again, &error) == QueryLine::Query);
    FUZZ_CHECK(again.playerId == query.playerId && again.steamId == query.steamId &&
               again.name == query.name && Tail(again) == Tail(query));
}

// ---- The session through the watch ----------------------------------------

void InfoRequest(pluginInfo_t *info)
{
    info->handlerVersion.major = PLUGIN_HANDLER_VERSION_MAJOR;
}

int32_t Init()
{
    return 0;
}

void BanStatus(baninfo_t *info, char *message, int32_t len)
{
    if (std::strcmp(info->playername, "quit") == 0)
        _exit(9);
    if (info->playerid % 2 == 1)
        std::snprintf(message, static_cast<size_t>(len), "odd");
}

// What the session must do with the stream: the verdicts of the queries up
// to the first "quit", and whether one was not understood.
struct Expected {
    unsigned long long refused = 0;
    unsigned long long allowed = 0;
    unsigned long long notUnderstood = 0;
    unsigned long long unexpected = 0; // answers not the ones their queries expected
    bool quits = false;
};

void Count(const Query &query, Expected *expected)
{
    bool refused = query.playerId % 2 == 1;
    (refused ? expected->refused : expected->allowed)++;
    plughost::Answer answer = refused ? plughost::Answer::Refused : plughost::Answer::Allowed;
    if (query.expected != plughost::Answer::Any && query.expected != answer)
        expected->unexpected++;
}

Expected ExpectedSession(const std::string &input)
{
    Expected expected;
    std::FILE *in = fmemopen(const_cast<char *>(input.data()), input.size(), "r");
    std::string line;
    while (in != nullptr && !expected.quits && plughost::ReadQueryLine(in, &line)) {
        Query query;
        std::string error;
        QueryLine kind = plughost::ParseQuery(line, &query, &error);
        if (kind == QueryLine::Error)
            expected.notUnderstood++;
        else if (kind == QueryLine::Query && query.name == "quit")
            expected.quits = true;
        else if (kind == QueryLine::Query)
            Count(query, &expected);
    }
    if (in != nullptr)
        std::fclose(in);
    return expected;
}

// The text a stream of this process's holds, from its start.
std::string Contents(std::FILE *stream)
{
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, stream)) > 0;)
        text.append(chunk, n);
    return text;
}

size_t CountLines(const std::string &text, const std::string &start)
{
    size_t count = 0;
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        if (text.compare(at, start.size(), start) == 0)
            count++;
        if (text.find('\n', at) == std::string::npos)
            break;
    }
    return count;
}

void CheckWatchedSession(const std::string &input)
{
    const Expected expected = ExpectedSession(input);
    std::FILE *in = fmemopen(const_cast<char *>(input.data()), input.size(), "r");
    if (in == nullptr)
        return;
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    std::FILE *report = std::tmpfile();
    FUZZ_CHECK(out != nullptr && err != nullptr && report != nullptr);
    hostside::LoadedPlugin plugin;
    plugin.onInfoRequest = InfoRequest;
    plugin.onInit = Init;
    plugin.onPlayerGetBanStatus = BanStatus;
    plughost::Options options;
    options.timeoutMs = 2000;
    // The host's lines go to the files of the fuzzer's own, to be counted,
    // not to the streams the watch passes on to its standard output.
    plughost::WatchEnd end = plughost::RunWatched(options, report, [&](std::FILE *, std::FILE *) {
        return plughost::RunSession(options, plugin, {in, out, err});
    });
    const std::string said = Contents(report);
    const std::string printed = Contents(out);
    const unsigned long long asked = expected.refused + expected.allowed + expected.quits;
    FUZZ_CHECK(end.signal == 0);
    FUZZ_CHECK(CountLines(printed, "plughost: ban query: ") == asked);
    FUZZ_CHECK(CountLines(printed, "plughost: refused: \"odd\"") == expected.refused);
    FUZZ_CHECK(CountLines(printed, "plughost: allowed") == expected.allowed);
    FUZZ_CHECK(CountLines(Contents(err), "plughost: line ") ==
               expected.notUnderstood + expected.unexpected);
    if (expected.quits) {
        FUZZ_CHECK(end.status == plughost::kExitPlugin);
        FUZZ_CHECK(said == "plughost: the plugin exited with status 9 in the ban hook, query " +
                               std::to_string(asked) + "\n");
    } else {
        std::string tally = "plughost: done: " + std::to_string(expected.refused) + " refused, " +
                            std::to_string(expected.allowed) + " allowed";
        if (expected.notUnderstood > 0)
            tally += ", " + std::to_string(expected.notUnderstood) + " not understood";
        if (expected.unexpected > 0)
            tally += ", " + std::to_string(expected.unexpected) + " not as expected";
        FUZZ_CHECK(said.empty());
        FUZZ_CHECK(end.status == (expected.notUnderstood > 0 ? plughost::kExitQueryProblem
                                  : expected.unexpected > 0  ? plughost::kExitUnexpectedAnswer
                                                             : plughost::kExitOk));
        FUZZ_CHECK(printed.size() > tally.size() &&
                   printed.compare(printed.size() - tally.size() - 1, tally.size(), tally) == 0);
    }
    std::fclose(report);
    std::fclose(err);
    std::fclose(out);
    std::fclose(in);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    // The whole input is also one QUERY argument, LF bytes and all.
    CheckLine(input);

    std::FILE *in = fmemopen(const_cast<char *>(input.data()), input.size(), "r");
    if (in == nullptr)
        return 0; // an empty input has no stream
    size_t start = 0;
    std::string line;
    while (plughost::ReadQueryLine(in, &line)) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        const std::string whole = input.substr(start, end - start);
        FUZZ_CHECK(line.size() <= kMaxQueryBytes + 1);
        FUZZ_CHECK(line == whole.substr(0, kMaxQueryBytes + 1));
        CheckLine(line);
        start = end + 1;
    }
    FUZZ_CHECK(start >= input.size());
    std::fclose(in);
    CheckWatchedSession(input);
    return 0;
}
