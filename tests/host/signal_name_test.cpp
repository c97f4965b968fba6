// The stand-in host names signals from its own table, so that it runs on C
// libraries older than sigabbrev_np; on this one the two must agree.
#include <signal.h>

#include <cstring>

#include <gtest/gtest.h>

#include "signal_name.h"

namespace
{

TEST(SignalAbbrev, NamesEverySignalAsTheCLibraryDoes)
{
    for (int signal = -1; signal <= NSIG + 1; ++signal) {
        SCOPED_TRACE(signal);
        const char *ours = hostside::SignalAbbrev(signal);
        const char *libc = sigabbrev_np(signal);
        if (libc == nullptr)
            EXPECT_EQ(ours, nullptr);
        else
            EXPECT_STREQ(ours, libc);
    }
}

} // namespace
