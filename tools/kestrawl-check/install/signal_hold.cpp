// The signals held while a replace runs.
#include "install/signal_hold.h"

#include <pthread.h>

namespace listinstall
{

SignalHold::SignalHold()
{
    sigset_t set;
    sigfillset(&set);
    // Ignored instead: one raised meanwhile would otherwise wait, and end the
    // program once let through.
    sigdelset(&set, SIGPIPE);
    sigdelset(&set, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &set, &savedMask_);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &savedPipe_);
    sigaction(SIGXFSZ, &ignore, &savedFileSize_);
}

SignalHold::~SignalHold()
{
    sigaction(SIGXFSZ, &savedFileSize_, nullptr);
    sigaction(SIGPIPE, &savedPipe_, nullptr);
    pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
}

} // namespace listinstall
