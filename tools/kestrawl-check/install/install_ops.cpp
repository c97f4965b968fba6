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

const InstallOps systemOps = {SystemOpen,  SystemOpenat, ::read,        ::write,    ::fsync,
                              ::fstat,     ::fstatat,    ::readlinkat,  ::fchmod,   ::fchown,
                              ::close,     ::linkat,     ::renameat2,   ::unlinkat, ::flock,
                              ::fgetxattr, ::fsetxattr,  ::fremovexattr};

} // namespace

const InstallOps &SystemInstallOps()
{
    return systemOps;
}

} // namespace listinstall
