// The install's one view of the checker.
#include "list_summary.h"

namespace listcheck
{

// Appends to *summary without clearing it, so pass a fresh one; a failed read returns false and
// leaves it untouched.
bool SummarizeList(const std::string &path, ListSummary *summary, std::string *error)
{
    std::vector<DeliveredLine> lines;
    if (!ReadListFile(path, &lines, error))
        return false;
    ListModel model = ApplyListRules(lines);
    for (const LineVerdict &line : model.lines) {
        if (line.kind == LineKind::Entry)
            summary->entries.push_back(line.entry);
    }
    for (Finding &finding : FindPitfalls(model, lines)) {
        if (finding.severity != Severity::Warning)
            continue;
        // Counted before the cap is tested, so 12 warnings give a count of 12 with the first 10
        // kept.
        summary->warnings++;
        if (summary->firstWarnings.size() < kShownWarnings)
            summary->firstWarnings.push_back(std::move(finding));
    }
    return true;
}

} // namespace listcheck
