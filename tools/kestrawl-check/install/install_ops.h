// The file-system calls the install makes, and a descriptor closed through
// them: the bottom of the install, so that tests can make any call fail or
// change the folder between two calls.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace listinstall
{

// Each behaves as its namesake in the C library, errno included.
struct InstallOps {
    int (*open)(const char *path, int flags, mode_t mode); // only "/" and "." are opened by path
    int (*openat)(int dir, const char *name, int flags, mode_t mode);
    ssize_t (*read)(int fd, void *buffer, size_t size);
    ssize_t (*write)(int fd, const void *buffer, size_t size);
    int (*fsync)(int fd);
    int (*fstat)(int fd, struct stat *info);
    int (*fstatat)(int dir, const char *name, struct stat *info, int flags);
    ssize_t (*readlinkat)(int dir, const char *name, char *buffer, size_t size);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*close)(int fd);
    int (*linkat)(int fromDir, const char *from, int toDir, const char *to, int flags);
    int (*renameat2)(int fromDir, const char *from, int toDir, const char *to, unsigned flags);
    int (*unlinkat)(int dir, const char *name, int flags);
    int (*flock)(int fd, int operation);
    ssize_t (*fgetxattr)(int fd, const char *name, void *value, size_t size);
    int (*fsetxattr)(int fd, const char *name, const void *value, size_t size, int flags);
    int (*fremovexattr)(int fd, const char *name);
    // How long the kernel lets the holder of a lease keep it once an open
    // has asked for the file (fs.lease-break-time).
    int (*leaseBreakSeconds)();
};

const InstallOps &SystemInstallOps();

// A descriptor, closed through the ops when it goes.
class Descriptor
{
  public:
    explicit Descriptor(const InstallOps &ops, int fd = -1) : ops_(ops), fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ops_.close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int Get() const { return fd_; }
    int *Out() { return &fd_; }
    int Release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // False with errno when the close reports a lost write.
    bool Close() { return ops_.close(Release()) == 0; }

  private:
    const InstallOps &ops_;
    int fd_ = -1;
};

} // namespace listinstall
