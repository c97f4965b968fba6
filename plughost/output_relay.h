// What the plugin writes to its own standard output and standard error, past
// the host's services: in the session's process those are pipes, which the
// watching parent reads and passes on to plughost's own, so that nothing
// of it is lost however the session ends, a line of the host's never runs
// on from it, and the transcript holds it too.
#pragma once

#include <cstdio>

#include "sanitizer_reports.h"

namespace plughost
{

class OutputRelay
{
  public:
    OutputRelay() = default;
    ~OutputRelay();
    OutputRelay(const OutputRelay &) = delete;
    OutputRelay &operator=(const OutputRelay &) = delete;

    // Makes the pipes and the memory both processes share, before the
    // fork; false, with errno, when the system gives none, and then the
    // session writes to plughost's output itself.
    bool Open();

    // In the session's process: points descriptors 1 and 2 at the pipes and
    // gives the host's own streams, to plughost's output as it was.  Without
    // the pipes, stdout and stderr.
    void StartInSession(std::FILE **out, std::FILE **err);

    // In the parent, once the session's process has started.
    void StartInParent();

    // The descriptor the parent reads pipe i (0: standard output, 1:
    // standard error) from, or -1 once it ended.
    int Fd(int i) const { return read_[i]; }

    // Passes on what pipe i holds, as one read takes it.
    void Pass(int i);

    // Passes on all the pipes hold, once their writers ended.
    void Drain();

    // What sanitizers reported on the plugin's standard error so far.
    const SanitizerReports &Reports() const { return reports_; }

  private:
    // Passes on one read of pipe i; false when it held nothing, or at its end.
    bool PassOnce(int i);

    int read_[2] = {-1, -1};
    int write_[2] = {-1, -1};
    bool open_ = false;
    SanitizerReports reports_;
};

} // namespace plughost
