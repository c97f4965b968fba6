// The first steps of a replace: the folder opened and judged, and the file to
// be replaced read whole into memory.
#pragma once

#include <string>

#include "install/replace_target.h"

namespace listinstall
{

// Opens the folder of target->given, which only root or the caller may
// change; a DEST that names a folder stands for the list file in it.
bool OpenFolder(Target *target, Outcome *outcome);

// Whether the file, as read, can be taken out of its place at all: not in an
// immutable or append-only folder, nor when it is such a file or a mount
// point.
bool Movable(const Target &target, const CurrentFile &current, Outcome *outcome);

// Reads the file open at fd from where it stands into *bytes, at most
// kMaxListBytes of it; *whole is false when it holds more.
bool ReadCapped(const InstallOps &ops, int fd, const std::string &shown, std::string *bytes,
                bool *whole, Outcome *outcome);

// Opens the file to be replaced, unless there is none, and reads it; again
// when another install may have replaced it since.
bool ReadCurrent(Target *target, CurrentFile *current, Outcome *outcome);

} // namespace listinstall
