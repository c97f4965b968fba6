// What a plugin leaves running, found in /proc.
#include "leftovers.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "id_text.h"
#include "text_escape.h"

namespace plughost
{
namespace
{

// The numeric names in folder: the IDs of processes or threads.
std::set<pid_t> NumberedEntries(const char *folder)
{
    std::set<pid_t> ids;
    DIR *dir = opendir(folder);
    if (dir == nullptr)
        return ids;
    // readdir is safe on a stream nobody else reads; readdir_r is deprecated.
    // cppcheck-suppress readdirCalled
    while (const dirent *entry = readdir(dir)) {
        uint64_t id = 0;
        if (hostside::ParseIdText(entry->d_name, &id) && id > 0 && id <= INT32_MAX)
            ids.insert(static_cast<pid_t>(id));
    }
    closedir(dir);
    return ids;
}

// What /proc/PID/stat tells of a process: its name, state and parent.  The
// name stands between the first '(' and the last ')', and may hold either.
struct ProcessStat {
    std::string name;
    char state = '?';
    pid_t parent = 0;
};

bool ReadStat(const std::string &path, ProcessStat *stat)
{
    std::ifstream file(path);
    std::string text;
    if (!std::getline(file, text))
        return false;
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    stat->name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    return static_cast<bool>(rest >> stat->state >> stat->parent);
}

std::string Named(const char *what, pid_t id, const std::string &name)
{
    return std::string(what) + " " + std::to_string(id) + " " + hostside::Quoted(name);
}

// Kills the children not in before; returns those it found, and in *running
// names those that had not ended.
std::vector<pid_t> KillChildren(const std::set<pid_t> &before, const std::set<std::string> &quiet,
                                std::vector<std::string> *running)
{
    std::vector<pid_t> killed;
    for (pid_t pid : ChildIds()) {
        ProcessStat stat;
        if (before.count(pid) != 0 || !ReadStat("/proc/" + std::to_string(pid) + "/stat", &stat))
            continue;
        if (stat.state != 'Z' && stat.state != 'X' && quiet.count(stat.name) == 0)
            running->push_back(Named("process", pid, stat.name));
        kill(pid, SIGKILL);
        killed.push_back(pid);
    }
    return killed;
}

} // namespace

std::set<pid_t> ThreadIds()
{
    return NumberedEntries("/proc/self/task");
}

std::vector<std::string> ThreadsSince(const std::set<pid_t> &before)
{
    std::vector<std::string> list;
    for (pid_t tid : ThreadIds()) {
        ProcessStat stat;
        if (before.count(tid) == 0 &&
            ReadStat("/proc/self/task/" + std::to_string(tid) + "/stat", &stat))
            list.push_back(Named("thread", tid, stat.name));
    }
    return list;
}

std::set<pid_t> ChildIds()
{
    std::set<pid_t> children;
    const pid_t self = getpid();
    for (pid_t pid : NumberedEntries("/proc")) {
        ProcessStat stat;
        if (ReadStat("/proc/" + std::to_string(pid) + "/stat", &stat) && stat.parent == self)
            children.insert(pid);
    }
    return children;
}

std::vector<std::string> EndChildrenSince(const std::set<pid_t> &before,
                                          const std::set<std::string> &quiet)
{
    std::vector<std::string> running;
    // Each round ends one generation; a process that forks faster than it
    // is killed gets no more than these rounds.
    for (int round = 0; round < 64; round++) {
        std::vector<pid_t> killed = KillChildren(before, quiet, &running);
        if (killed.empty())
            break;
        for (pid_t pid : killed) {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    return running;
}

} // namespace plughost
