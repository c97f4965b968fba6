// Reading the password file for an account's name.
#include "install/account_name.h"

#include <cstdio>
#include <cstring>

#include "text_escape.h"

namespace listinstall
{
namespace
{

// The file is read no further than this, and no line longer than the
// buffer is taken, so a strange file costs bounded time and memory.
constexpr long kMaxPasswdBytes = 1 << 20;

// The name in a line "name:password:uid:...", when its uid field is uid.
bool NameOf(const char *line, uid_t uid, std::string *name)
{
    const char *colon = std::strchr(line, ':');
    const char *password = colon != nullptr ? std::strchr(colon + 1, ':') : nullptr;
    if (colon == nullptr || colon == line || password == nullptr)
        return false;
    const std::string field(password + 1, std::strcspn(password + 1, ":\n"));
    if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos ||
        field != std::to_string(uid))
        return false;
    *name = std::string(line, colon);
    return true;
}

} // namespace

std::string AccountName(uid_t uid, const char *passwdPath)
{
    std::string number = "uid " + std::to_string(uid);
    std::FILE *file = std::fopen(passwdPath, "re");
    if (file == nullptr)
        return number;
    char line[1024];
    std::string name;
    bool found = false;
    bool whole = true; // the buffer starts at a line's start
    while (!found && std::ftell(file) < kMaxPasswdBytes && std::fgets(line, sizeof line, file)) {
        found = whole && NameOf(line, uid, &name);
        whole = std::strchr(line, '\n') != nullptr;
    }
    std::fclose(file);
    return found ? hostside::Escaped(name) + " (" + number + ")" : number;
}

std::string PlainAccountName(uid_t uid)
{
    const std::string account = AccountName(uid);
    const size_t number = account.find(" (uid ");
    return number != std::string::npos ? account.substr(0, number) : "";
}

} // namespace listinstall
