// Accounts named as operators know them: "gamesrv (uid 1001)".
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace listinstall
{

// An account as the password and group files give it.
struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;             // its own group
    std::vector<gid_t> groups; // the other groups that list it by name
};

// The account of uid, its group and the other groups whose lines list its
// name; false when the password file has no line for it.  Read as
// AccountName reads.
bool FindAccount(uid_t uid, Account *account, const char *passwdPath = "/etc/passwd",
                 const char *groupPath = "/etc/group");

// The account's name from the password file, and its number; the number
// alone when the file does not name it.  The checker is linked statically,
// so it reads the file itself rather than through the C library's name
// services.
std::string AccountName(uid_t uid, const char *passwdPath = "/etc/passwd");

} // namespace listinstall
