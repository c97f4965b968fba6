// What the plugin writes to its own standard output and standard error.
#include "output_relay.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "host_output.h"
#include "watch_channel.h"

namespace plughost
{
namespace
{

const char *const kStreamNames[2] = {"stdout", "stderr"};

void CloseAll(int (&fds)[2])
{
    for (int &fd : fds) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

// An unbuffered stream on a copy of descriptor fd, or nullptr.
std::FILE *HostStream(int fd)
{
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    std::FILE *stream = copy >= 0 ? fdopen(copy, "w") : nullptr;
    if (stream == nullptr) {
        if (copy >= 0)
            close(copy);
        return nullptr;
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

} // namespace

OutputRelay::~OutputRelay()
{
    CloseAll(read_);
    CloseAll(write_);
}

bool OutputRelay::Open()
{
    const int kAccess = PROT_READ | PROT_WRITE;
    const int kShared = MAP_SHARED | MAP_ANONYMOUS;
    // An anonymous mapping has no file: its descriptor is -1, as mmap(2) asks.
    // cppcheck-suppress invalidFunctionArg
    void *shared = mmap(nullptr, sizeof(OutputState), kAccess, kShared, -1, 0);
    if (shared == MAP_FAILED)
        return false;
    ShareOutputState(new (shared) OutputState);
    for (int i = 0; i < 2; i++) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            CloseAll(read_);
            CloseAll(write_);
            return false;
        }
        read_[i] = fds[0];
        write_[i] = fds[1];
        // The parent reads what is there, and never waits on a writer that
        // outlives the session.
        fcntl(read_[i], F_SETFL, O_NONBLOCK);
    }
    open_ = true;
    return true;
}

void OutputRelay::StartInSession(std::FILE **out, std::FILE **err)
{
    *out = stdout;
    *err = stderr;
    if (!open_)
        return;
    std::FILE *hostOut = HostStream(STDOUT_FILENO);
    std::FILE *hostErr = HostStream(STDERR_FILENO);
    if (hostOut == nullptr || hostErr == nullptr || dup2(write_[0], STDOUT_FILENO) < 0 ||
        dup2(write_[1], STDERR_FILENO) < 0) {
        if (hostOut != nullptr)
            std::fclose(hostOut);
        if (hostErr != nullptr)
            std::fclose(hostErr);
        return;
    }
    CloseAll(read_);
    OpenRelay(write_[0], write_[1]);
    *out = hostOut;
    *err = hostErr;
}

void OutputRelay::StartInParent()
{
    CloseAll(write_);
}

bool OutputRelay::PassOnce(int i)
{
    static char buffer[64 * 1024];
    OutputState &state = Output();
    // Marked before the read: the session's process sees the pipe empty only
    // once the mark is set, and waits for it to go.
    state.relaying.store(1);
    ssize_t n;
    do {
        n = read(read_[i], buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        std::string text(buffer, static_cast<size_t>(n));
        RelayedText(i == 0 ? stdout : stderr, kStreamNames[i], text);
        if (i == 1)
            reports_.Take(text);
    }
    state.relaying.store(0);
    if (n == 0 || (n < 0 && errno != EAGAIN)) {
        close(read_[i]);
        read_[i] = -1;
    }
    return n > 0;
}

void OutputRelay::Pass(int i)
{
    if (read_[i] >= 0)
        PassOnce(i);
}

void OutputRelay::Drain()
{
    for (int i = 0; i < 2; i++) {
        while (read_[i] >= 0 && PassOnce(i)) {
        }
    }
}

} // namespace plughost
