// What the shipped programs print for --version.
#include "version.h"

#include "kestrawl_version.h"

namespace release
{

std::string VersionText(const char *program)
{
    std::string text = std::string(program) + " " + KESTRAWL_VERSION + "\n";
    const std::string commit = KESTRAWL_COMMIT;
    if (!commit.empty())
        text += "commit " + commit + "\n";
    return text;
}

} // namespace release
