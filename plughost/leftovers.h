// What a plugin leaves running: threads in the session's process after the
// plugin is unloaded, and processes after the session's process ended.  A
// real server would crash in the unloaded code, or keep the processes for
// ever; a CI step that reads plughost's output would wait for them.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace plughost
{

// The IDs of this process's threads.
std::set<pid_t> ThreadIds();

// "thread 1234 \"worker\"" for each thread of this process not in before.
std::vector<std::string> ThreadsSince(const std::set<pid_t> &before);

// The IDs of this process's children.
std::set<pid_t> ChildIds();

// Kills and reaps every child of this process that is not in before, and
// the children they leave in turn, which the system hands to this process
// once it is a subreaper; returns "process 1234 \"helper\"" for each one
// that was still running, unless its name is one of quiet.  One that had
// already ended is only reaped.
std::vector<std::string> EndChildrenSince(const std::set<pid_t> &before,
                                          const std::set<std::string> &quiet = {});

} // namespace plughost
