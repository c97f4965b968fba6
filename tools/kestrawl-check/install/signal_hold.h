// Holding the signals that could cut a replace short.
#pragma once

#include <signal.h>

namespace listinstall
{

// Keeps every signal that can be held from cutting a replace short, so that
// it always gets to remove its temporary files; they take effect once it is
// done or undone.  A reader of the output going away and a file-size limit
// become failed writes instead.  A fault of the program itself (SIGSEGV and
// its kind, abort()) still ends it, as SIGKILL does; the next install cleans
// up after it.
class SignalHold
{
  public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold &) = delete;
    SignalHold &operator=(const SignalHold &) = delete;

  private:
    sigset_t savedMask_;
    struct sigaction savedPipe_ = {};
    struct sigaction savedFileSize_ = {};
};

} // namespace listinstall
