// The C library's calls, as the install makes them.
#include "install/install_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace listinstall
{
namespace
{

// Fills the table of calls the install goes through with the C library's own, and hands out that
// one constant table by reference. The C library declares open and openat with variable arguments,
// so wrappers with a fixed mode parameter give them the types the table's pointers need. The lease
// time is read from /proc at each call.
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
    constexpr long kDefault = 45;
    constexpr long kMost = 3600;
    char text[32] = {};
    FILE *file = fopen("/proc/sys/fs/lease-break-time", "re");
    const bool read = file != nullptr && fgets(text, sizeof text, file) != nullptr;
    if (file != nullptr)
        fclose(file);
    char *end = nullptr;
    const long seconds = read ? strtol(text, &end, 10) : kDefault;
    // The number must fill the line: "60\n" gives 60, while "60x" or a blank line gives 45. Where
    // nothing was read, end is still null and is not followed.
    if (read && (end == text || (*end != '\n' && *end != '\0')))
        return static_cast<int>(kDefault);
    // -1 becomes 0 and 7200 becomes 3600, so the cast to int loses nothing.
    return static_cast<int>(seconds < 0 ? 0 : seconds > kMost ? kMost : seconds);
}

// Matched to the fields by position: fsync and close share a type, so swapping them would still
// compile.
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
