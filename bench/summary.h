// The closing table of the benchmark run: each case's time beside its
// baseline's, their ratio and the target it should stay under.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace bench
{

// One line of the table: the benchmarks "<name>/kestrawl" and
// "<name>/<baseline>".  A peer baseline does the same job as the plugin; a
// limit does only the part that no version of the job can avoid.
struct SummaryRow {
    std::string name;
    std::string baseline;
    std::string role; // "peer" or "limit"
    double target;    // highest acceptable ratio; 0 for none
};

// Prints every run as the console reporter does and keeps each benchmark's
// CPU time per iteration for the table.
class CollectingReporter : public benchmark::ConsoleReporter
{
  public:
    CollectingReporter();

    void ReportRuns(const std::vector<Run> &runs) override;

    // The median over the repetitions of a benchmark's CPU time per
    // iteration in nanoseconds, or a negative value when it did not run.
    double NsPerOp(const std::string &benchmarkName) const;

    // Runs that finished, and runs that reported an error such as a wrong
    // answer.
    int Passed() const { return passed_; }
    int Failed() const { return failed_; }

  private:
    std::map<std::string, std::vector<double>> samples_;
    std::map<std::string, double> medians_;
    int passed_ = 0;
    int failed_ = 0;
};

// Prints the table, and after it what each baseline contains.  A smoke run's
// one iteration per case says nothing about speed, so it judges no target.
void PrintSummary(std::ostream &out, const CollectingReporter &results,
                  const std::vector<SummaryRow> &rows, bool smoke);

} // namespace bench
