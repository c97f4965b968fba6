// Reading a host file line by line, exactly as the host's read-line service
// hands lines to a plugin.  Anything that wants to know what a plugin will
// receive from a file reads it through here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace hostside
{

// The operating-system calls behind every host file.  Tests swap them to make
// an open or a read fail at a chosen call.
struct FileOps {
    int (*open)(const char *path);                      // a descriptor, or -1 with errno
    ssize_t (*read)(int fd, void *buffer, size_t size); // as read(2)
    int (*close)(int fd);
};

// The real calls: read-only, close-on-exec, and never blocking on a FIFO.
const FileOps &SystemFileOps();

// A file open for reading, with the buffering that line reading needs.
class InputFile
{
  public:
    InputFile(int fd, const FileOps &ops);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    static constexpr int kEnd = -1;
    static constexpr int kError = -2;

    // The next byte as 0..255, kEnd at end of file, or kError once a read
    // has failed; a failure is final.
    int NextByte();

    // errno of the failed read.
    int Error() const { return error_; }

  private:
    bool Refill();

    int fd_;
    const FileOps &ops_;
    unsigned char buffer_[4096];
    size_t pos_ = 0;
    size_t end_ = 0;
    bool atEnd_ = false;
    int error_ = 0;
};

// Opens path for reading through ops.  Only regular files are opened, so a
// directory or a device never reaches a plugin.  On failure returns nullptr
// with the reason in *error.
std::unique_ptr<InputFile> OpenInputFile(const std::string &path, const FileOps &ops,
                                         std::string *error);

// Reads the next line of file into buffer, which holds size bytes.  Like
// fgets, the line's bytes, its LF and any CR included, are copied raw (NUL
// bytes too) up to size - 1 of them and followed by a NUL.  Unlike fgets, the
// rest of a line that does not fit is skipped through its LF, so one line of
// the file is always exactly one read.
// Returns the number of bytes the line took in the file (at least 1, capped
// at INT32_MAX), 0 at end of file, or -1 when a read fails, leaving an empty
// text in buffer.  A null buffer or a size below 1 gives -1 and reads nothing.
int32_t ReadLine(InputFile &file, char *buffer, int32_t size);

} // namespace hostside
