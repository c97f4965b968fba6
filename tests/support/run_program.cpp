// Runs one of our programs as a child process and collects what it printed.
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace
{

// Appends what fd has to sink; closes fd and sets it to -1 at its end.
void Drain(int *fd, std::string *sink)
{
    char buf[4096];
    ssize_t n = read(*fd, buf, sizeof buf);
    if (n > 0) {
        sink->append(buf, static_cast<size_t>(n));
        return;
    }
    close(*fd);
    *fd = -1;
}

// Writes what fd takes of the rest of input; closes fd and sets it to -1 once
// all is sent or the child stops reading.
void Feed(int *fd, const std::string &input, size_t *sent)
{
    ssize_t n = write(*fd, input.data() + *sent, input.size() - *sent);
    if (n > 0)
        *sent += static_cast<size_t>(n);
    if ((n < 0 && errno != EAGAIN) || *sent == input.size()) {
        close(*fd);
        *fd = -1;
    }
}

// Feeds input to fdIn and drains fdOut and fdErr until the child closes both.
void Exchange(int fdIn, int fdOut, int fdErr, const std::string &input, ProgramResult *result)
{
    size_t sent = 0;
    if (input.empty()) {
        close(fdIn);
        fdIn = -1;
    }
    while (fdOut >= 0 || fdErr >= 0) {
        pollfd fds[3] = {{fdOut, POLLIN, 0}, {fdErr, POLLIN, 0}, {fdIn, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0)
            Drain(&fdOut, &result->out);
        if (fds[1].revents != 0)
            Drain(&fdErr, &result->err);
        if (fds[2].revents != 0)
            Feed(&fdIn, input, &sent);
    }
    if (fdIn >= 0)
        close(fdIn);
}

} // namespace

ProgramResult RunProgram(const std::vector<std::string> &argv, const std::string &input,
                         const std::string &cwd)
{
    // A child that exits without reading its input must not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    ProgramResult result;
    int in[2];
    int out[2];
    int err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        result.err = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        std::vector<char *> args;
        for (const std::string &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A blocking write of more than the pipe holds would wait for a child
    // that is itself waiting for us to read its output.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    Exchange(in[1], out[0], err[0], input, &result);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}
