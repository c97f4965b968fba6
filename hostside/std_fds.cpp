#include "std_fds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace hostside
{

void HoldClosedStandardDescriptors()
{
    const int flags[] = {O_WRONLY, O_RDONLY, O_RDONLY};
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int held = open("/dev/null", flags[fd] | O_NOCTTY);
        if (held >= 0 && held != fd)
            close(held); // fd was taken meanwhile; nothing to hold
    }
}

} // namespace hostside
