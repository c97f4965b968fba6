// Reading a host file line by line.
#include "line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace hostside
{
namespace
{

int SystemOpen(const char *path)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the file
    // is refused right after as not regular, and regular files ignore it.
    return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

const FileOps systemOps = {SystemOpen, ::read, ::close};

} // namespace

const FileOps &SystemFileOps()
{
    return systemOps;
}

InputFile::InputFile(int fd, const FileOps &ops) : fd_(fd), ops_(ops), buffer_{} {}

InputFile::~InputFile()
{
    ops_.close(fd_);
}

bool InputFile::Refill()
{
    ssize_t n;
    do {
        n = ops_.read(fd_, buffer_, sizeof buffer_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    pos_ = 0;
    end_ = static_cast<size_t>(n);
    atEnd_ = n == 0;
    return n > 0;
}

int InputFile::NextByte()
{
    if (error_ != 0)
        return kError;
    if (pos_ == end_ && (atEnd_ || !Refill()))
        return error_ != 0 ? kError : kEnd;
    return buffer_[pos_++];
}

std::unique_ptr<InputFile> OpenInputFile(const std::string &path, const FileOps &ops,
                                         std::string *error)
{
    int fd = ops.open(path.c_str());
    if (fd < 0) {
        *error = std::strerror(errno);
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0)
        *error = std::strerror(errno);
    else if (S_ISDIR(info.st_mode))
        *error = std::strerror(EISDIR);
    else if (!S_ISREG(info.st_mode))
        *error = "Not a regular file";
    else
        return std::make_unique<InputFile>(fd, ops);
    ops.close(fd);
    return nullptr;
}

int32_t ReadLine(InputFile &file, char *buffer, int32_t size)
{
    if (buffer == nullptr || size < 1)
        return -1; // no room even for the NUL; the line stays unread
    const int32_t room = size - 1;
    int32_t stored = 0;
    int64_t taken = 0;
    for (;;) {
        int c = file.NextByte();
        if (c == InputFile::kError) {
            buffer[0] = '\0';
            return -1;
        }
        if (c == InputFile::kEnd)
            break;
        taken++;
        if (stored < room)
            buffer[stored++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buffer[stored] = '\0';
    return taken > INT32_MAX ? INT32_MAX : static_cast<int32_t>(taken);
}

} // namespace hostside
