// The list checker's rules and its mending, on any list file.  The input is
// the file, byte for byte.  Properties:
// - the check ends, and says a bounded amount per line;
// - it stores the entries the real plugin stores: their count is the one the
//   plugin prints, and the two refuse the same ID texts;
// - --fix leaves no pitfall it mends and no advice to run it, keeps every
//   entry it did not touch in its order, and changes nothing when run on its
//   own output;
// - every entry whose presence in the real plugin's table the mend changes
//   is named as leaving or entering it, and no other;
// - in a plain list, every entry the mend brings into the table has an ID
//   form, and the mended list passes the gate only when it holds every ID
//   of a row or a link that the check warned of;
// - every finding in JSON has the code of a kind of its severity;
// - --json is strict JSON (RFC 8259, UTF-8) and says what the text says.
// An input may start with a shape byte (1 to 6) that makes the rest into a
// list of a shape that random bytes rarely take: UTF-16, files joined with
// cat, text past the host's cut, a full table, or a list built from pieces
// (IDs, comments, CR, marks, NUL, tabs, repeats).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "cli/check_output.h"
#include "console_lines.h"
#include "fuzz_support.h"
#include "json_reader.h"
#include "list/id_forms.h"
#include "list/list_fix.h"
#include "list/list_rules.h"
#include "list_recorder.h"
#include "text_escape.h"

namespace
{

using fakehost::Host;
using fuzzsupport::Plugin;

struct Checked {
    listcheck::ListRecorder recorded;
    listcheck::ListSummary summary;
};

Checked CheckBytes(const std::string &bytes)
{
    Checked checked;
    checked.summary = listcheck::CheckText(bytes, &checked.recorded);
    return checked;
}

bool IsUtf16(listcheck::Encoding encoding)
{
    return encoding == listcheck::Encoding::Utf16Le || encoding == listcheck::Encoding::Utf16Be;
}

// The mended list, and the mends told; false when the mend is refused.
bool FixBytes(const std::string &bytes, const Checked &checked, listcheck::MendedList *mended,
              std::vector<listcheck::LineText> *told)
{
    std::string error;
    auto keep = [told](const listcheck::LineText &m) { told->push_back(m); };
    if (listcheck::MendList(bytes, keep, mended, &error)) {
        FUZZ_CHECK(mended->mends == told->size());
        return true;
    }
    // The one refusal for a list the checker reads: NUL bytes that the
    // mends would leave at every other offset.  Nothing is written then.
    FUZZ_CHECK(error.rfind("the mended list would read as UTF-16", 0) == 0);
    FUZZ_CHECK(!IsUtf16(checked.summary.encoding) && bytes.find('\0') != std::string::npos);
    FUZZ_CHECK(mended->bytes.empty());
    return false;
}

void CheckBounds(const Checked &checked)
{
    FUZZ_CHECK(checked.summary.entries.size() <= listcheck::kMaxEntries);
    FUZZ_CHECK(checked.recorded.findings.size() <= 8 * checked.summary.lines + 1);
    // An empty file has no line, but its one finding, that it blocks
    // nobody, names its first.
    const uint64_t lines = std::max<uint64_t>(checked.summary.lines, 1);
    for (const listcheck::Finding &f : checked.recorded.findings) {
        FUZZ_CHECK(f.line >= 1 && static_cast<uint64_t>(f.line) <= lines);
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

// Loads the list into the plugin, line for line as the host reads it.
void LoadIntoPlugin(const Checked &checked)
{
    fakehost::ResetHost();
    Host().recordCalls = false;
    for (const listcheck::DeliveredLine &line : checked.recorded.lines)
        Host().script.push_back(
            {static_cast<int32_t>(std::min<size_t>(line.fileLength, INT32_MAX)), line.bytes});
    FUZZ_CHECK(Plugin().onInit() == 0);
    FUZZ_CHECK(Host().console.size() >= 2);
    FUZZ_CHECK(Host().console[1].text == consolelines::CountLine(checked.summary.entries.size()));
}

void CheckAgreesWithPlugin(const Checked &checked)
{
    LoadIntoPlugin(checked);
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

// message without what it quotes of the list: texts in double quotes, in
// which a double quote is escaped.
std::string OwnWords(const std::string &message)
{
    std::string words;
    bool quoted = false;
    for (size_t i = 0; i < message.size(); i++) {
        if (quoted && message[i] == '\\')
            i++;
        else if (message[i] == '"')
            quoted = !quoted;
        else if (!quoted)
            words += message[i];
    }
    return words;
}

// Findings begin with their own words, or with an entry in quotes, so a
// list cannot make one look like another.  Every finding that names --fix
// is of a pitfall that --fix mends.
bool IsMendedFinding(const listcheck::Finding &f)
{
    for (const char *start :
         {"holds a UTF-8 byte-order mark", "starts with a UTF-8 byte-order mark", "begins a UTF-16",
          "holds line ends of a CR alone", "repeats the entry of line", "has \"#\" after the ID",
          "has \";\" after the ID", "has \"//\" after the ID", "is the header row of an export"}) {
        if (StartsWith(f.message, start))
            return true;
    }
    return OwnWords(f.message).find("--fix") != std::string::npos;
}

// Every entry of before whose line no mend touched is an entry of after,
// in the same order.
void CheckUntouchedEntriesStay(const Checked &before,
                               const std::vector<listcheck::LineText> &mended, const Checked &after)
{
    auto next = after.summary.entries.begin();
    for (const listcheck::LineText &entry : before.summary.entries) {
        if (std::any_of(mended.begin(), mended.end(),
                        [&entry](const listcheck::LineText &m) { return m.line == entry.line; }))
            continue;
        next = std::find_if(next, after.summary.entries.end(),
                            [&](const listcheck::LineText &e) { return e.text == entry.text; });
        FUZZ_CHECK(next != after.summary.entries.end());
        ++next;
    }
}

std::vector<std::string> Texts(const std::vector<listcheck::LineText> &entries)
{
    std::vector<std::string> texts;
    for (const listcheck::LineText &entry : entries)
        texts.push_back(entry.text);
    return texts;
}

std::unordered_set<std::string> Keys(const std::vector<listcheck::LineText> &entries)
{
    std::unordered_set<std::string> keys;
    for (const listcheck::LineText &entry : entries)
        keys.insert(listcheck::LowerCase(entry.text));
    return keys;
}

// The first and the last few entries, which catch a fault of the order and
// of a full table, and keep a full table from slowing every input down.
void AddSample(const std::vector<listcheck::LineText> &entries, std::vector<std::string> *texts)
{
    for (size_t i = 0; i < entries.size(); i++) {
        if (i == 8 && entries.size() > 16)
            i = entries.size() - 8;
        texts->push_back(entries[i].text);
        texts->push_back(Upper(entries[i].text));
    }
}

// Every entry of either list is named as leaving the table exactly when
// the list holds it and the mended list does not, letter case ignored, and
// as entering it in the other case; the real plugin agrees on the entries
// named and on a sample of the others.
void CheckEveryChangeIsNamed(const Checked &before, const listcheck::MendedList &mended,
                             const Checked &after)
{
    const std::unordered_set<std::string> was = Keys(before.summary.entries);
    const std::unordered_set<std::string> is = Keys(after.summary.entries);
    const std::unordered_set<std::string> removed = Keys(mended.removed);
    const std::unordered_set<std::string> added = Keys(mended.added);
    FUZZ_CHECK(removed.size() == mended.removed.size() && added.size() == mended.added.size());
    auto named = [](const std::unordered_set<std::string> &keys, const std::string &text) {
        return keys.count(listcheck::LowerCase(text)) != 0;
    };
    for (const auto *entries : {&before.summary.entries, &after.summary.entries}) {
        for (const listcheck::LineText &entry : *entries) {
            const std::string key = listcheck::LowerCase(entry.text);
            FUZZ_CHECK(named(removed, key) == (was.count(key) != 0 && is.count(key) == 0));
            FUZZ_CHECK(named(added, key) == (is.count(key) != 0 && was.count(key) == 0));
        }
    }
    std::vector<std::string> candidates = Texts(mended.removed);
    for (const std::string &text : Texts(mended.added))
        candidates.push_back(text);
    AddSample(before.summary.entries, &candidates);
    AddSample(after.summary.entries, &candidates);
    std::vector<bool> refusedBefore;
    LoadIntoPlugin(before);
    for (const std::string &text : candidates)
        refusedBefore.push_back(fuzzsupport::Refused(text));
    LoadIntoPlugin(after);
    for (size_t i = 0; i < candidates.size(); i++) {
        const bool refused = fuzzsupport::Refused(candidates[i]);
        FUZZ_CHECK(named(removed, candidates[i]) == (refusedBefore[i] && !refused));
        FUZZ_CHECK(named(added, candidates[i]) == (refused && !refusedBefore[i]));
    }
    // The entries named stand in the lists at the lines given, in order.
    FUZZ_CHECK(Texts(mended.after) == Texts(after.summary.entries));
    FUZZ_CHECK(Texts(mended.before) == Texts(before.summary.entries));
    for (const std::vector<listcheck::LineText> *entries : {&mended.before, &mended.after})
        FUZZ_CHECK(std::is_sorted(entries->begin(), entries->end(),
                                  [](const listcheck::LineText &a, const listcheck::LineText &b) {
                                      return a.line < b.line;
                                  }));
}

// Where the list is plain text, every entry the mend brings into the table
// has an ID form (blanks aside, which stay warned about), and the gate
// passes the mended list only when it holds every ID of a row or a link
// that the check warned of.  Marks, UTF-16, old Mac lines and a full table
// bring other entries into it, by their own mends.
void CheckIdsOfRowsAreMoved(const Checked &before, const listcheck::MendedList &mended,
                            const Checked &after)
{
    const listcheck::ListSummary &was = before.summary;
    if (was.encoding != listcheck::Encoding::Plain || was.crOnlyLineEnds || was.innerMarks ||
        was.unread != 0)
        return;
    for (const listcheck::LineText &entry : mended.added)
        FUZZ_CHECK(listcheck::HasIdFormBlanksAside(entry.text));
    if (after.summary.warnings != 0)
        return;
    for (const listcheck::Finding &f : before.recorded.findings) {
        if (f.kind != listcheck::Kind::IdInText)
            continue;
        const listcheck::LineVerdict &verdict = before.recorded.verdicts[f.line - 1];
        FUZZ_CHECK(verdict.number == f.line);
        const std::vector<std::string> ids = listcheck::ExtraOf(verdict).ids;
        FUZZ_CHECK(!ids.empty());
        for (const std::string &id : ids)
            FUZZ_CHECK(listcheck::FindRefusingLine(after.summary, id) != 0);
    }
}

void CheckFix(const std::string &bytes, const Checked &checked)
{
    listcheck::MendedList mended;
    std::vector<listcheck::LineText> told;
    if (!FixBytes(bytes, checked, &mended, &told))
        return;
    Checked again = CheckBytes(mended.bytes);
    // The checker's entries of both lists are those of the real plugin.
    CheckAgreesWithPlugin(again);
    CheckEveryChangeIsNamed(checked, mended, again);
    for (const listcheck::Finding &f : again.recorded.findings)
        FUZZ_CHECK(!IsMendedFinding(f));
    // Decoding and new line ends are told once, at the line they start on,
    // and change the lines after it too.
    if (checked.summary.encoding == listcheck::Encoding::Plain && !checked.summary.crOnlyLineEnds)
        CheckUntouchedEntriesStay(checked, told, again);
    CheckIdsOfRowsAreMoved(checked, mended, again);

    listcheck::MendedList twice;
    std::vector<listcheck::LineText> toldAgain;
    FUZZ_CHECK(FixBytes(mended.bytes, again, &twice, &toldAgain));
    FUZZ_CHECK(twice.bytes == mended.bytes);
    FUZZ_CHECK(toldAgain.empty());
    FUZZ_CHECK(twice.removed.empty() && twice.added.empty());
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

// Repeats the last line that holds something, on a line of its own.
void RepeatLine(std::string *list)
{
    size_t end = list->size();
    while (end > 0 && (*list)[end - 1] == '\n')
        end--;
    const size_t lf = end == 0 ? std::string::npos : list->rfind('\n', end - 1);
    const size_t start = lf == std::string::npos ? 0 : lf + 1;
    const std::string line = list->substr(start, end - start);
    *list += (list->empty() || list->back() == '\n' ? "" : "\n") + line + "\n";
}

// A list built from pieces that lists hold and mends meet, each byte of
// pieces choosing one, or a repeat of the line before.
std::string FromPieces(const std::string &pieces)
{
    static const std::string kPieces[] = {"76561198000000001",
                                          "76561198000000002",
                                          "1",
                                          "X",
                                          "x",
                                          "AbC",
                                          "abc",
                                          " ",
                                          "\t",
                                          "#c",
                                          " #c",
                                          " // x",
                                          ";y",
                                          "/",
                                          "\r",
                                          "\n",
                                          "\r\n",
                                          "\xEF\xBB\xBF",
                                          "\xEF",
                                          "\xBB\xBF",
                                          std::string(1, '\0'),
                                          "\v",
                                          std::string(260, 'x'),
                                          ";",
                                          ",",
                                          "\"",
                                          "https://steamcommunity.com/profiles/",
                                          "STEAM_0:1:5",
                                          "alice"};
    constexpr size_t kCount = sizeof kPieces / sizeof kPieces[0];
    std::string list;
    for (unsigned char choice : pieces) {
        if (choice % (kCount + 1) == kCount)
            RepeatLine(&list);
        else
            list += kPieces[choice % (kCount + 1)];
    }
    return list;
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
    case 6:
        return FromPieces(rest);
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
    line.request.shownAs = "list\x01\"";
    line.ids = ids;
    char *data = nullptr;
    size_t size = 0;
    std::FILE *out = open_memstream(&data, &size);
    FUZZ_CHECK(out != nullptr);
    std::unique_ptr<listcheck::CheckOutput> output = listcheck::MakeCheckOutput(line, out);
    const listcheck::ListSummary summary = listcheck::CheckText(bytes, output.get());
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

// The kind whose code is code, or null.
const listcheck::KindInfo *KindOfCode(const std::string &code)
{
    for (const listcheck::KindInfo &kind : listcheck::FindingKinds()) {
        if (code == kind.code)
            return &kind;
    }
    return nullptr;
}

// The finding lines of a kind as the text shows them, rebuilt from the JSON;
// each finding's code is that of a kind of its severity.
std::vector<std::string> FindingLines(const fuzzsupport::JsonValue &json, const char *kind)
{
    const bool notes = std::string(kind) == "note";
    std::vector<std::string> lines;
    for (const fuzzsupport::JsonValue &f : json[std::string(kind) + "s"].items) {
        const listcheck::KindInfo *info = KindOfCode(f["code"].text);
        FUZZ_CHECK(info != nullptr);
        FUZZ_CHECK((info->severity == listcheck::Severity::Note) == notes);
        std::string line = json["file"].text;
        line.append(":").append(f["line"].text).append(": ").append(kind).append(": ");
        lines.push_back(line.append(f["text"].text));
    }
    return lines;
}

// The lines that start with start, then a number, then marker, as a finding
// line of the text does ("list:12: warning: "); the message after it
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
    const std::string shown = hostside::ShownPath("list\x01\"");
    FUZZ_CHECK(json["file"].text == shown);
    FUZZ_CHECK(FindingLines(json, "warning") == Matching(text, shown + ":", ": warning: "));
    FUZZ_CHECK(FindingLines(json, "note") == Matching(text, shown + ":", ": note: "));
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
        hostside::Plural(listed.size(), "entry", "entries") + ", " + json["skipped"].text +
        " skipped, " + json["unread"].text + " unread; " +
        hostside::Plural(json["warnings"].items.size(), "warning", "warnings") + ", " +
        hostside::Plural(json["notes"].items.size(), "note", "notes");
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
