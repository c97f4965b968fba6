// The closing table of the benchmark run.
#include "summary.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace bench
{
namespace
{

// Collects the CPU time of finished runs under their benchmark's name, then prints a table row for
// each baseline with the ratio of the two medians. ReportRuns() fills the maps while the library
// runs the cases, so PrintSummary() has to come after them. A missing time travels as a negative
// number from NsPerOp() into the ratio, and Cell() and Verdict() turn it into "-".
double ToNanoseconds(double value, benchmark::TimeUnit unit)
{
    // The multiplier is the number of units in a second, so 2.5 ms becomes 2.5 * 1e9 / 1e3 =
    // 2,500,000 ns.
    return value * 1e9 / benchmark::GetTimeUnitMultiplier(unit);
}

// Sorts its own copy, so the stored samples keep their order. The list must not be empty;
// NsPerOp() checks that first. For 4, 1, 3, 2 mid is 2 and the result is (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string Fixed(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// "-" stands for a time or ratio that cannot be given.
std::string Cell(double value, int decimals)
{
    return value < 0 ? "-" : Fixed(value, decimals);
}

const char *Verdict(double ratio, double target, bool smoke)
{
    // A missing ratio is -1 and would pass as below any target, so it is ruled out before the
    // comparison.
    if (target <= 0 || smoke || ratio < 0)
        return "-";
    // Judges the unrounded ratio: 1.004 against a target of 1.0 is printed as 1.00 and still not
    // met.
    return ratio <= target ? "met" : "NOT MET";
}

void PrintRow(std::ostream &out, const std::string &name, const std::string &own,
              const std::string &baseline, const std::string &role, const std::string &baselineTime,
              const std::string &ratio, const std::string &target, const std::string &verdict)
{
    char line[256];
    std::snprintf(line, sizeof line, "%-20s %12s  %-12s %-5s %12s %7s %8s  %s\n", name.c_str(),
                  own.c_str(), baseline.c_str(), role.c_str(), baselineTime.c_str(), ratio.c_str(),
                  target.c_str(), verdict.c_str());
    out << line;
}

} // namespace

// Colours only on a terminal, so that a log of the run stays plain text.
CollectingReporter::CollectingReporter()
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular)
{
}

void CollectingReporter::ReportRuns(const std::vector<Run> &runs)
{
    for (const Run &run : runs) {
        // A failed run is counted but leaves no time behind, so it cannot distort a median.
        if (run.error_occurred) {
            failed_++;
            continue;
        }
        // The function name lacks suffixes such as "/iterations:1", so the keys match the names
        // PrintSummary() builds in smoke runs too.
        const std::string &name = run.run_name.function_name;
        double ns = ToNanoseconds(run.GetAdjustedCPUTime(), run.time_unit);
        // Each repetition counts as one passed run. Aggregates are not counted, and of those only
        // the median is kept.
        if (run.run_type == Run::RT_Iteration) {
            passed_++;
            samples_[name].push_back(ns);
        } else if (run.aggregate_name == "median") {
            medians_[name] = ns;
        }
    }
    ConsoleReporter::ReportRuns(runs);
}

double CollectingReporter::NsPerOp(const std::string &benchmarkName) const
{
    // The library's own median wins; without one, it is worked out from the single runs.
    auto median = medians_.find(benchmarkName);
    if (median != medians_.end())
        return median->second;
    auto samples = samples_.find(benchmarkName);
    if (samples == samples_.end() || samples->second.empty())
        return -1;
    return Median(samples->second);
}

void PrintSummary(std::ostream &out, const CollectingReporter &results,
                  const std::vector<SummaryRow> &rows, bool smoke)
{
    out << "\nSummary: CPU ns per call, median over the repetitions; ratio = kestrawl / "
           "baseline\n";
    if (smoke)
        out << "(smoke run: one iteration per case, the times mean nothing)\n";
    // The headings go through the same format as the rows, which keeps the columns aligned.
    PrintRow(out, "case", "kestrawl ns", "baseline", "role", "baseline ns", "ratio", "target",
             "result");
    for (const SummaryRow &row : rows) {
        double own = results.NsPerOp(row.name + "/kestrawl");
        double base = results.NsPerOp(row.name + "/" + row.baseline);
        // Testing base <= 0 covers a missing baseline and also a time of zero, which cannot be
        // divided by. With 120 ns against 80 ns the ratio is 1.5, which just meets a target of
        // 1.5.
        double ratio = own < 0 || base <= 0 ? -1 : own / base;
        std::string target = row.target > 0 ? "<= " + Fixed(row.target, 1) : "-";
        PrintRow(out, row.name, Cell(own, 1), row.baseline, row.role, Cell(base, 1), Cell(ratio, 2),
                 target, Verdict(ratio, row.target, smoke));
    }
    out << "\nBaselines, each calling the same fake host services as the plugin; a peer does\n"
           "the same job, a limit only what no version of the job can avoid:\n"
           "  strcasecmp   peer: the ban hook written over libc: both IDs rendered through the\n"
           "               host, a strcasecmp() scan of its own copy of the same table, and on a\n"
           "               hit the refusal copied and logged through the host\n"
           "  touch_only   limit: the same hook, each ID padded to 64 bytes once and compared\n"
           "               with every entry as raw 4-byte words up to the first that differs;\n"
           "               no case mapping, so not a correct lookup\n"
           "  libc_loader  peer: OnInit written over libc: strspn() and strlen() with a\n"
           "               backward walk to trim, the comment checks, strncpy() into the\n"
           "               64-byte entry, the same host calls\n"
           "  read_only    limit: OnInit's host calls alone: open, read the same lines into a\n"
           "               256-byte buffer, close, three console lines; no trimming, no copying\n";
}

} // namespace bench
