// The list file's rules, as the plugin applies them.
#include "list_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

#include "id_text.h"
#include "line_reader.h"

namespace listcheck
{
namespace
{

// The text the plugin works on: the buffer up to its first NUL.
std::string PluginView(const DeliveredLine &line)
{
    return std::string(line.bytes.c_str(), std::strlen(line.bytes.c_str()));
}

std::string Trim(const std::string &text)
{
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return "";
    size_t end = text.find_last_not_of(" \t\r\n");
    return end < begin ? "" : text.substr(begin, end - begin + 1);
}

// Equal after mapping every byte through tolower(), as the plugin compares.
bool EqualIgnoringCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string Lower(const std::string &text)
{
    std::string lower = text;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

} // namespace

bool ReadListFile(const std::string &path, std::vector<DeliveredLine> *lines, std::string *error)
{
    std::unique_ptr<plughost::InputFile> file =
        plughost::OpenInputFile(path, plughost::SystemFileOps(), error);
    if (!file) {
        *error = "cannot open '" + path + "': " + *error;
        return false;
    }
    char buf[kLineBufferSize];
    for (;;) {
        int32_t taken = plughost::ReadLine(*file, buf, sizeof buf);
        if (taken == 0)
            return true;
        if (taken < 0) {
            *error = "cannot read '" + path + "' after line " + std::to_string(lines->size()) +
                     ": " + std::strerror(file->Error());
            return false;
        }
        DeliveredLine line;
        line.fileLength = static_cast<size_t>(taken);
        line.cutByHost = line.fileLength > sizeof buf - 1;
        line.bytes.assign(buf, std::min(line.fileLength, sizeof buf - 1));
        lines->push_back(line);
    }
}

ListModel ApplyListRules(const std::vector<DeliveredLine> &lines)
{
    ListModel model;
    for (size_t i = 0; i < lines.size(); i++) {
        LineVerdict verdict;
        verdict.number = static_cast<int>(i + 1);
        if (model.entries == kMaxEntries) {
            verdict.kind = LineKind::Unread;
            model.unread++;
        } else {
            verdict.trimmed = Trim(PluginView(lines[i]));
            if (verdict.trimmed.empty()) {
                verdict.kind = LineKind::Blank;
            } else if (verdict.trimmed[0] == '#' || verdict.trimmed[0] == '/') {
                verdict.kind = LineKind::Comment;
            } else {
                verdict.kind = LineKind::Entry;
                verdict.entry = verdict.trimmed.substr(0, kMaxEntryLength);
                verdict.cut = verdict.trimmed.size() > kMaxEntryLength;
                model.entries++;
            }
            if (verdict.kind != LineKind::Entry)
                model.skipped++;
        }
        model.lines.push_back(verdict);
    }
    return model;
}

int FindRefusingLine(const ListModel &model, const std::string &idText)
{
    if (idText.empty())
        return 0;
    for (const LineVerdict &line : model.lines) {
        if (line.kind == LineKind::Entry && EqualIgnoringCase(line.entry, idText))
            return line.number;
    }
    return 0;
}

namespace
{

void Add(std::vector<Finding> *findings, int line, Severity severity, std::string message)
{
    findings->push_back({line, severity, std::move(message)});
}

// Findings about the bytes the host delivers, whatever the line became.
void CheckDelivery(const LineVerdict &verdict, const DeliveredLine &line,
                   std::vector<Finding> *findings)
{
    if (verdict.number == 1 && line.bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        Add(findings, 1, Severity::Warning,
            "starts with a UTF-8 byte-order mark, which stays glued to the first ID; "
            "save the file as UTF-8 without BOM");
    if (line.cutByHost)
        Add(findings, verdict.number, Severity::Warning,
            "takes " + std::to_string(line.fileLength) +
                " bytes; the host delivers only its first " + std::to_string(kLineBufferSize - 1) +
                " bytes; shorten it");
    if (line.bytes.find('\0') != std::string::npos)
        Add(findings, verdict.number, Severity::Warning,
            "contains a NUL byte; the plugin ignores everything from it on; remove it");
}

// Findings about an entry the plugin stores.
void CheckEntry(const LineVerdict &verdict, std::vector<Finding> *findings)
{
    const std::string &entry = verdict.entry;
    const int n = verdict.number;
    for (const char *marker : {"#", "//", ";"}) {
        size_t at = entry.find(marker);
        if (at != std::string::npos && at > 0) {
            Add(findings, n, Severity::Warning,
                std::string("has \"") + marker +
                    "\" after the ID, which stays part of the entry, so the plain ID never "
                    "matches; put comments on a line of their own");
            break;
        }
    }
    if (entry.find_first_of(" \t") != std::string::npos)
        Add(findings, n, Severity::Warning,
            "has a space or tab inside the entry, so it matches only an ID with the same "
            "blanks; remove them");
    if (entry.find_first_of("\r\v\f") != std::string::npos)
        Add(findings, n, Severity::Warning,
            "has a CR, vertical tab or form feed inside the entry, which the plugin keeps; "
            "remove it");
    if (verdict.cut)
        Add(findings, n, Severity::Warning,
            "is longer than " + std::to_string(kMaxEntryLength) + " characters and is cut to " +
                Quoted(entry) + ", which no longer matches the full ID; shorten it");
    uint64_t id;
    if (!plughost::ParseIdText(entry.c_str(), &id))
        Add(findings, n, Severity::Note,
            Quoted(entry) +
                " is not an unsigned decimal 64-bit ID as the stand-in host renders IDs; "
                "fine only if your server renders IDs this way");
}

} // namespace

std::vector<Finding> FindPitfalls(const ListModel &model, const std::vector<DeliveredLine> &lines)
{
    std::vector<Finding> findings;
    std::map<std::string, int> firstSeen; // lower-cased entry -> line
    int firstUnread = 0;
    for (const LineVerdict &verdict : model.lines) {
        if (verdict.kind == LineKind::Unread) {
            if (firstUnread == 0)
                firstUnread = verdict.number;
            continue;
        }
        CheckDelivery(verdict, lines[static_cast<size_t>(verdict.number - 1)], &findings);
        if (verdict.kind != LineKind::Entry)
            continue;
        CheckEntry(verdict, &findings);
        auto seen = firstSeen.emplace(Lower(verdict.entry), verdict.number);
        if (!seen.second)
            Add(&findings, verdict.number, Severity::Warning,
                "repeats the entry of line " + std::to_string(seen.first->second) +
                    " (letter case ignored); remove one of them");
    }
    if (firstUnread != 0)
        Add(&findings, firstUnread, Severity::Warning,
            "is never read, nor are the " + std::to_string(model.unread - 1) +
                " lines after it: the table of " + std::to_string(kMaxEntries) +
                " entries is full; prune the list");
    return findings;
}

} // namespace listcheck
