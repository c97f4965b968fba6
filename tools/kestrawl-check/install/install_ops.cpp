// The C library's calls, as the install makes them.
#include "install/install_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace listinstall
{
namespace
{

int SystemOpen(const char *path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

int SystemOpenat(int dir, const char *name, int flags, mode_t mode)
{
    return ::openat(dir, name, flags, mode);
}

// The system's setting, 45 seconds by default; bounded, so that no setting
// makes an install wait without end.
int SystemLeaseBreakSeconds()
{
    constexpr int kDefault = 45;
    constexpr int kMost = 3600;
    FILE *file = fopen("/proc/sys/fs/lease-break-time", "re");
    int seconds = kDefault;
    if (file != nullptr && fscanf(file, "%d", &seconds) != 1)
        seconds = kDefault;
    if (file != nullptr)
        fclose(file);
    return seconds < 0 ? 0 : seconds > kMost ? kMost : seconds;
}

const InstallOps systemOps = {SystemOpen,
                              SystemOpenat,
                              ::read,
                              ::write,
                              ::fsync,
                              ::fstat,
                              ::fstatat,
                              ::readlinkat,
                              ::fchmod,
                              ::fchown,
                              ::close,
                              ::linkat,
                              ::renameat2,
                              ::unlinkat,
                              ::flock,
                              ::fgetxattr,
                              ::fsetxattr,
                              ::fremovexattr,
                              SystemLeaseBreakSeconds};

} // namespace

const InstallOps &SystemInstallOps()
{
    return systemOps;
}

} // namespace listinstall
