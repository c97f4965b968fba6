// Root installing as the account that owns DEST's folder, as that account
// alone may change the folder: root reads FILE by its own rules, then drops
// to the account for good and does the rest as the account would.  So no
// command is printed for root to paste: a pasted command runs by names
// that the account may change before it is pasted.
#pragma once

#include <sys/types.h>

#include <string>

#include "install/account_name.h"
#include "install/install_ops.h"

namespace listinstall
{

// The owner of the folder that holds the file path names (a folder as path
// stands for fileInFolder in it, when that is not nullptr), as the caller
// reaches it, following only the links that nobody else could have
// planted; false with why in *error.
bool FolderOwner(const InstallOps &ops, const std::string &path, const char *fileInFolder,
                 uid_t *owner, std::string *error);

// Drops to account for good: its other groups, then its group, then its
// user; then checks that no way back to root is left.  False with why.
bool BecomeAccount(const Account &account, std::string *error);

// The caller, root, becomes the owner of the folder of path's file, unless
// root or the caller owns it already, when nothing changes.  False with why
// in *error, the one line the install gives.
bool BecomeFolderOwner(const InstallOps &ops, const std::string &path, const char *fileInFolder,
                       std::string *error);

} // namespace listinstall
