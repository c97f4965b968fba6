// What the shipped programs print for --version.
#pragma once

#include <string>

namespace release
{

// "PROGRAM VERSION\n", then "commit HASH\n" when the build knew the commit.
std::string VersionText(const char *program);

} // namespace release
