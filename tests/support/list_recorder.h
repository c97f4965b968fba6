// A list observer for tests: keeps every line and finding the checker's
// rules report, for a test that checks a small list and wants the whole
// picture at the end.
#pragma once

#include <vector>

#include "list/list_rules.h"

namespace listcheck
{

// Keeps everything it is told.
class ListRecorder : public ListObserver
{
  public:
    void OnLine(const LineVerdict &verdict, const DeliveredLine &line) override
    {
        verdicts.push_back(verdict);
        lines.push_back(line);
    }
    void OnFinding(const Finding &finding) override { findings.push_back(finding); }

    std::vector<LineVerdict> verdicts;
    std::vector<DeliveredLine> lines;
    std::vector<Finding> findings;
};

} // namespace listcheck
