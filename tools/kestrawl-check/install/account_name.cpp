// Reading the password and group files for an account's name and groups.
#include "install/account_name.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "text_escape.h"

namespace listinstall
{
namespace
{

// A file is read no further than this, and no line longer than the buffer
// is taken, so a strange file costs bounded time and memory.  A group line
// too long to take grants the account nothing.
constexpr long kMaxFileBytes = 1 << 20;
constexpr size_t kMaxLine = 1024;

// Gives take each whole line of the file at path until it returns true.
void EachLine(const char *path, const std::function<bool(const char *line)> &take)
{
    std::FILE *file = std::fopen(path, "re");
    if (file == nullptr)
        return;
    char line[kMaxLine];
    bool found = false;
    bool whole = true; // the buffer starts at a line's start
    while (!found && std::ftell(file) < kMaxFileBytes && std::fgets(line, sizeof line, file)) {
        found = whole && take(line);
        whole = std::strchr(line, '\n') != nullptr;
    }
    std::fclose(file);
}

// The fields of a line "a:b:c:...", without its LF.
std::vector<std::string> Fields(const char *line)
{
    std::vector<std::string> fields;
    std::string text(line, std::strcspn(line, "\n"));
    for (size_t at = 0;;) {
        const size_t colon = text.find(':', at);
        fields.push_back(text.substr(at, colon == std::string::npos ? colon : colon - at));
        if (colon == std::string::npos)
            return fields;
        at = colon + 1;
    }
}

// A decimal number as the files hold it; false for anything else.
bool Number(const std::string &text, unsigned long *value)
{
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *value = std::stoul(text);
    return true;
}

// Whether a comma-separated list of names holds name.
bool Lists(const std::string &members, const std::string &name)
{
    for (size_t at = 0; at <= members.size();) {
        size_t comma = members.find(',', at);
        if (comma == std::string::npos)
            comma = members.size();
        if (members.compare(at, comma - at, name) == 0 && comma - at == name.size())
            return true;
        at = comma + 1;
    }
    return false;
}

} // namespace

bool FindAccount(uid_t uid, Account *account, const char *passwdPath, const char *groupPath)
{
    bool found = false;
    EachLine(passwdPath, [uid, account, &found](const char *line) {
        const std::vector<std::string> fields = Fields(line);
        unsigned long user = 0;
        unsigned long group = 0;
        found = fields.size() >= 4 && !fields[0].empty() && Number(fields[2], &user) &&
                user == uid && Number(fields[3], &group);
        if (found)
            *account = Account{fields[0], uid, static_cast<gid_t>(group), {}};
        return found;
    });
    if (!found)
        return false;
    EachLine(groupPath, [account](const char *line) {
        const std::vector<std::string> fields = Fields(line);
        unsigned long group = 0;
        if (fields.size() >= 4 && Number(fields[2], &group) && group != account->gid &&
            Lists(fields[3], account->name))
            account->groups.push_back(static_cast<gid_t>(group));
        return false;
    });
    return true;
}

std::string AccountName(uid_t uid, const char *passwdPath)
{
    std::string number = "uid " + std::to_string(uid);
    Account account;
    if (!FindAccount(uid, &account, passwdPath, "/dev/null"))
        return number;
    return hostside::Escaped(account.name) + " (" + number + ")";
}

} // namespace listinstall
