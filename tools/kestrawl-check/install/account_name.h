// Accounts named as operators know them: "gamesrv (uid 1001)".
#pragma once

#include <sys/types.h>

#include <string>

namespace listinstall
{

// The account's name from the password file, and its number; the number
// alone when the file does not name it.  The checker is linked statically,
// so it reads the file itself rather than through the C library's name
// services.
std::string AccountName(uid_t uid, const char *passwdPath = "/etc/passwd");

// The account's name as runuser, sudo and chown take it; "" where it has
// none.
std::string PlainAccountName(uid_t uid);

} // namespace listinstall
