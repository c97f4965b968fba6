// The list checker's rules and its mending, on any list file.  The input is
// the file, byte for byte.  Properties:
// - the check ends, and says a bounded amount per line;
// - it stores the entries the real plugin stores: their count is the one the
//   plugin prints, and the two refuse the same ID texts;
// - --fix leaves no pitfall it mends, keeps every entry it did not touch in
//   its order, and changes nothing when run on its own output;
// - the entries the plugin stores from the mended list are those it stores
//   from the input, changed only as the lines --fix tells say;
// - --json is strict JSON (RFC 8259, UTF-8) and says what the text says.
// An input may start with a shape byte (1 to 5) that makes the rest into a
// list of a shape that random bytes rarely take: UTF-16, files joined with
// cat, text past the host's cut, a full table.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "check_output.h"
#include "console_lines.h"
#include "fuzz_support.h"
#include "json_reader.h"
#include "list_fix.h"
#include "list_recorder.h"
#include "list_rules.h"

namespace
{

using fakehost::Host;
using fuzzsupport::Plugin;

// The file the checker reads, served from memory.
const uint8_t *fileData;
size_t fileSize;
size_t filePos;

int OpenMemory(const char * /*path*/)
{
    filePos = 0;
    return 3;
}

ssize_t ReadMemory(int /*fd*/, void *buffer, size_t size)
{
    size_t n = std::min(size, fileSize - filePos);
    if (n > 0)
        std::memcpy(buffer, fileData + filePos, n);
    filePos += n;
    return static_cast<ssize_t>(n);
}

int CloseMemory(int /*fd*/)
{
    return 0;
}

const hostside::FileOps kMemoryOps = {OpenMemory, ReadMemory, CloseMemory};

struct Checked {
    listcheck::ListRecorder recorded;
    listcheck::ListSummary summary;
};

Checked CheckBytes(const std::string &bytes)
{
    fileData = reinterpret_cast<const uint8_t *>(bytes.data());
    fileSize = bytes.size();
    hostside::InputFile file(OpenMemory(""), kMemoryOps);
    Checked checked;
    std::string error;
    FUZZ_CHECK(listcheck::CheckList(file, "list", &checked.recorded, &checked.summary, &error));
    return checked;
}

class StringSink : public listcheck::ByteSink
{
  public:
    bool Write(const char *data, size_t size) override
    {
        text.append(data, size);
        return true;
    }
    std::string text;
};

// The mended list, and the mends told.
bool IsUtf16(listcheck::Encoding encoding)
{
    return encoding == listcheck::Encoding::Utf16Le || encoding == listcheck::Encoding::Utf16Be;
}

std::string FixBytes(const std::string &bytes, const Checked &checked,
                     std::vector<listcheck::Mend> *mended, bool *refused)
{
    fileData = reinterpret_cast<const uint8_t *>(bytes.data());
    fileSize = bytes.size();
    hostside::InputFile file(OpenMemory(""), kMemoryOps);
    StringSink out;
    std::string error;
    auto keep = [mended](const listcheck::Mend &m) { mended->push_back(m); };
    *refused = !listcheck::FixList(file, checked.summary, &out, keep, &error);
    if (*refused) {
        // The one refusal: NUL bytes that the mends would leave at every
        // other offset.  Nothing is written then.
        FUZZ_CHECK(error.rfind("the mended list would read as UTF-16", 0) == 0);
        FUZZ_CHECK(!IsUtf16(checked.summary.encoding) && bytes.find('\0') != std::string::npos);
        FUZZ_CHECK(out.text.empty());
    }
    return out.text;
}

void CheckBounds(const Checked &checked)
{
    FUZZ_CHECK(checked.summary.entries.size() <= listcheck::kMaxEntries);
    FUZZ_CHECK(checked.recorded.findings.size() <= 8 * checked.summary.lines + 1);
    for (const listcheck::Finding &f : checked.recorded.findings) {
        FUZZ_CHECK(f.line >= 1 && static_cast<size_t>(f.line) <= checked.summary.lines);
        FUZZ_CHECK(f.message.size() < 1024);
        FUZZ_CHECK(std::none_of(f.message.begin(), f.message.end(), [](char c) {
            return std::iscntrl(static_cast<unsigned char>(c));
        }));
    }
}

std::string Upper(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

void CheckAgreesWithPlugin(const Checked &checked)
{
    fakehost::ResetHost();
    Host().recordCalls = false;
    for (const listcheck::DeliveredLine &line : checked.recorded.lines)
        Host().script.push_back(
            {static_cast<int32_t>(std::min<size_t>(line.fileLength, INT32_MAX)), line.bytes});
    FUZZ_CHECK(Plugin().onInit() == 0);
    FUZZ_CHECK(Host().console.size() >= 2);
    FUZZ_CHECK(Host().console[1].text == consolelines::CountLine(checked.summary.entries.size()));

    std::vector<std::string> candidates{"", "1", "76561198000000001"};
    // The first and the last lines are enough to catch a disagreement, and
    // keep a full table from slowing every input down.
    const std::vector<listcheck::LineVerdict> &verdicts = checked.recorded.verdicts;
    for (size_t i = 0; i < verdicts.size(); i++) {
        if (i == 8 && verdicts.size() > 16)
            i = verdicts.size() - 8;
        const listcheck::LineVerdict &verdict = verdicts[i];
        candidates.push_back(verdict.trimmed);
        candidates.push_back(Upper(verdict.entry));
        candidates.push_back(verdict.entry.substr(0, verdict.entry.size() / 2));
    }
    for (const std::string &text : candidates)
        FUZZ_CHECK(fuzzsupport::Refused(text) ==
                   (listcheck::FindRefusingLine(checked.summary, text) != 0));
}

bool StartsWith(const std::string &text, const char *start)
{
    return text.rfind(start, 0) == 0;
}

// Findings begin with their own words; what they quote of the list comes
// later, so a list cannot make one look like another.
bool IsMendedWarning(const listcheck::Finding &f, const Checked &checked)
{
    if (StartsWith(f.message, "holds a UTF-8 byte-order mark"))
        return true;
    if (f.severity != listcheck::Severity::Warning)
        return false;
    for (const char *start : {"starts with a UTF-8 byte-order mark", "begins a UTF-16",
                              "holds line ends of a CR alone", "repeats the entry of line"}) {
        if (StartsWith(f.message, start))
            return true;
    }
    // A comment after the ID stays where the host cuts the line or a NUL
    // hides part of it.
    const listcheck::DeliveredLine &line = checked.recorded.lines[static_cast<size_t>(f.line - 1)];
    return (StartsWith(f.message, "has \"#\" after the ID") ||
            StartsWith(f.message, "has \";\" after the ID") ||
            StartsWith(f.message, "has \"//\" after the ID")) &&
           !line.cutByHost && line.bytes.find('\0') == std::string::npos;
}

// Every entry of before whose line no mend touched is an entry of after,
// in the same order.
void CheckUntouchedEntriesStay(const Checked &before, const std::vector<listcheck::Mend> &mended,
                               const Checked &after)
{
    auto next = after.summary.entries.begin();
    for (const listcheck::StoredEntry &entry : before.summary.entries) {
        if (std::any_of(mended.begin(), mended.end(),
                        [&entry](const listcheck::Mend &m) { return m.line == entry.line; }))
            continue;
        next = std::find_if(next, after.summary.entries.end(),
                            [&](const listcheck::StoredEntry &e) { return e.text == entry.text; });
        FUZZ_CHECK(next != after.summary.entries.end());
        ++next;
    }
}

// The entries in force after the mend are those before it, less those the
// told lines take out of force and with those they bring in: as multisets,
// for the plugin stores a repeat as often as it occurs.
void CheckForceChangesAreTold(const Checked &before, const std::vector<listcheck::Mend> &mended,
                              const Checked &after)
{
    std::unordered_map<std::string, int> expected;
    for (const listcheck::StoredEntry &entry : before.summary.entries)
        expected[entry.text]++;
    for (const listcheck::Mend &m : mended) {
        for (const std::string &gone : m.gone)
            FUZZ_CHECK(--expected[gone] >= 0);
        for (const std::string &came : m.came)
            expected[came]++;
    }
    for (const listcheck::StoredEntry &entry : after.summary.entries)
        FUZZ_CHECK(--expected[entry.text] >= 0);
    for (const auto &left : expected)
        FUZZ_CHECK(left.second == 0);
}

void CheckFix(const std::string &bytes, const Checked &checked)
{
    std::vector<listcheck::Mend> mended;
    bool refused = false;
    std::string fixed = FixBytes(bytes, checked, &mended, &refused);
    if (refused)
        return;
    Checked again = CheckBytes(fixed);
    // The checker's entries of both lists are those of the real plugin.
    CheckAgreesWithPlugin(again);
    CheckForceChangesAreTold(checked, mended, again);
    for (const listcheck::Finding &f : again.recorded.findings)
        FUZZ_CHECK(!IsMendedWarning(f, again));
    // Decoding and new line ends renumber the lines; elsewhere a mend's
    // line is the input's.
    if (checked.summary.encoding == listcheck::Encoding::Plain && !checked.summary.crOnlyLineEnds)
        CheckUntouchedEntriesStay(checked, mended, again);

    std::vector<listcheck::Mend> mendedAgain;
    FUZZ_CHECK(FixBytes(fixed, again, &mendedAgain, &refused) == fixed);
    FUZZ_CHECK(!refused);
    FUZZ_CHECK(mendedAgain.empty());
}

std::string Widened(const std::string &text, bool littleEndian)
{
    std::string out;
    for (char c : text) {
        out += littleEndian ? c : '\0';
        out += littleEndian ? '\0' : c;
    }
    return out;
}

// The list file an input stands for: its bytes, or the rest of them in the
// shape its first byte names.
std::string Shaped(const std::string &input)
{
    if (input.empty())
        return input;
    const std::string rest = input.substr(1);
    const size_t bar = rest.find('|');
    switch (input[0]) {
    case 1: // UTF-16 with its mark, and without
        return "\xFF\xFE" + Widened(rest, true);
    case 2:
        return Widened(rest, false);
    case 3: // two files joined with cat, the second with a mark
        return bar == std::string::npos
                   ? rest
                   : rest.substr(0, bar) + "\xEF\xBB\xBF" + rest.substr(bar + 1);
    case 4: // the rest of a first line past the host's cut
        return "# " + std::string(252, '=') + rest;
    case 5: { // a table all but full
        std::string full;
        for (int i = 0; i < 1022; i++)
            full += std::to_string(i) + "\n";
        return full + rest;
    }
    default:
        return input;
    }
}

} // namespace

// What the checker prints of bytes, as text or as JSON, for the ID texts
// ids, under a name that needs escaping.
std::string Printed(const std::string &bytes, bool json, const std::vector<std::string> &ids)
{
    listcheck::CommandLine line;
    line.json = json;
    line.shownAs = "list\x01\"";
    line.ids = ids;
    char *data = nullptr;
    size_t size = 0;
    std::FILE *out = open_memstream(&data, &size);
    FUZZ_CHECK(out != nullptr);
    std::string error;
    std::unique_ptr<listcheck::CheckOutput> output = listcheck::MakeCheckOutput(line, out, &error);
    FUZZ_CHECK(output != nullptr);
    fileData = reinterpret_cast<const uint8_t *>(bytes.data());
    fileSize = bytes.size();
    hostside::InputFile file(OpenMemory(""), kMemoryOps);
    listcheck::ListSummary summary;
    FUZZ_CHECK(listcheck::CheckList(file, line.shownAs, output.get(), &summary, &error));
    output->Finish(summary, "");
    output.reset();
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
}

std::vector<std::string> TextLines(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The finding lines of a kind as the text shows them, rebuilt from the JSON.
std::vector<std::string> FindingLines(const fuzzsupport::JsonValue &json, const char *kind)
{
    std::vector<std::string> lines;
    for (const fuzzsupport::JsonValue &f : json[std::string(kind) + "s"].items) {
        const std::string n = f["line"].text;
        std::string line = json["file"].text;
        line.append(":").append(n).append(": ").append(kind).append(": line ").append(n);
        lines.push_back(line.append(" ").append(f["text"].text));
    }
    return lines;
}

// The lines that start with start, then a number, then marker, as a finding
// line of the text does ("list:12: warning: line "); the message after it
// may quote anything.
std::vector<std::string> Matching(const std::vector<std::string> &lines, const std::string &start,
                                  const std::string &marker)
{
    std::vector<std::string> found;
    for (const std::string &line : lines) {
        if (line.rfind(start, 0) != 0)
            continue;
        const size_t digits = line.find_first_not_of("0123456789", start.size());
        if (digits > start.size() && digits != std::string::npos &&
            line.compare(digits, marker.size(), marker) == 0)
            found.push_back(line);
    }
    return found;
}

void CheckJsonAgreesWithText(const std::string &bytes, const Checked &checked)
{
    std::vector<std::string> ids = {"x\xC3"};
    if (!checked.summary.entries.empty())
        ids.push_back(checked.summary.entries.back().text);
    const std::vector<std::string> text = TextLines(Printed(bytes, false, ids));
    fuzzsupport::JsonValue json;
    std::string error;
    const std::string printed = Printed(bytes, true, ids);
    if (!fuzzsupport::ReadJson(printed, &json, &error)) {
        std::fprintf(stderr, "fuzz: not JSON, %s: %s\n", error.c_str(), printed.c_str());
        FUZZ_CHECK(!"--json prints strict JSON");
    }
    const std::string shown = listcheck::ShownPath("list\x01\"");
    FUZZ_CHECK(json["file"].text == shown);
    FUZZ_CHECK(FindingLines(json, "warning") == Matching(text, shown + ":", ": warning: line "));
    FUZZ_CHECK(FindingLines(json, "note") == Matching(text, shown + ":", ": note: line "));
    std::vector<std::string> listed;
    for (const fuzzsupport::JsonValue &entry : json["listed"].items)
        listed.push_back("  line " + entry["line"].text + ": entry \"" + entry["entry"].text +
                         "\"");
    const std::vector<std::string> shownEntries = Matching(text, "  line ", ": entry \"");
    FUZZ_CHECK(listed.size() == shownEntries.size());
    for (size_t i = 0; i < listed.size(); i++)
        FUZZ_CHECK(shownEntries[i].rfind(listed[i], 0) == 0);
    FUZZ_CHECK(json["entries"].text == std::to_string(listed.size()));
    const std::string summary =
        listcheck::Plural(listed.size(), "entry", "entries") + ", " + json["skipped"].text +
        " skipped, " + json["unread"].text + " unread; " +
        listcheck::Plural(json["warnings"].items.size(), "warning", "warnings") + ", " +
        listcheck::Plural(json["notes"].items.size(), "note", "notes");
    std::vector<std::string> tail = {summary};
    for (const fuzzsupport::JsonValue &id : json["ids"].items) {
        const bool refused = id["verdict"].text == "refused";
        FUZZ_CHECK(refused || id["verdict"].text == "allowed");
        tail.push_back(id["verdict"].text + " \"" + id["id"].text + "\"" +
                       (refused ? " by line " + id["line"].text : ""));
    }
    FUZZ_CHECK(text.size() >= tail.size());
    FUZZ_CHECK(std::equal(tail.begin(), tail.end(), text.end() - static_cast<long>(tail.size())));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes = Shaped(std::string(reinterpret_cast<const char *>(data), size));
    Checked checked = CheckBytes(bytes);
    CheckBounds(checked);
    CheckAgreesWithPlugin(checked);
    CheckFix(bytes, checked);
    CheckJsonAgreesWithText(bytes, checked);
    return 0;
}
