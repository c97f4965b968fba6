// The file a replace works on, and the line that tells how it went.
#include "install/replace_target.h"

#include <fcntl.h>

#include <cstring>
#include <utility>

#include "text_escape.h"

namespace listinstall
{

// Names the file being replaced and builds the one line that tells how the replace went. Target
// turns folder and leaf into the names shown, and Outcome joins the first failure to where the
// file stands. That state is read from the flags when Fail is called, so they must be set before
// it.
Target::Target(const InstallOps &fileOps, std::string givenPath, const char *roleName,
               const char *newFile, bool asOwnerGiven)
    : ops(fileOps), given(std::move(givenPath)), role(roleName), newWhat(newFile),
      asOwner(asOwnerGiven)
{
}

Target::~Target()
{
    if (place.folder >= 0)
        ops.close(place.folder);
}

std::string Target::InFolder(const std::string &name) const
{
    if (place.shownFolder == ".")
        return name;
    // The root already ends in a slash: "/" gives "/a", while "/etc" gives "/etc/a".
    return place.shownFolder + (place.shownFolder == "/" ? "" : "/") + name;
}

bool Target::Names(const std::string &name, const struct stat &file) const
{
    struct stat info;
    // A link is compared as itself, not as what it leads to; a name that cannot be looked up is no
    // match.
    return ops.fstatat(place.folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(info, file);
}

std::string Target::CannotPut() const
{
    return "cannot put " + std::string(newWhat) + " in place of " + hostside::QuotedName(Shown());
}

std::string Outcome::UnchangedState() const
{
    const bool created = target_.place.absent && std::strcmp(target_.role, "DEST") == 0;
    return hostside::QuotedName(target_.given) + (created ? " was not created" : " is unchanged");
}

std::string Outcome::FileState() const
{
    const std::string given = hostside::QuotedName(target_.given);
    if (!replaced)
        return changedByOther ? given + " stays as the other program left it" : UnchangedState();
    std::string where = given + " holds " + target_.newWhat;
    if (!flushed)
        where += ", but a crash now could still lose it";
    if (!oldAt.empty())
        where += "; the old list is " + hostside::QuotedName(oldAt);
    return where;
}

bool Outcome::Fail(const std::string &what, int error)
{
    // Later failures are dropped, so the line keeps the first cause and the state at that moment.
    if (failure_.empty())
        failure_ = what + Reason(error) + "; " + FileState();
    return false;
}

void Outcome::Unremoved(const std::string &name, int error)
{
    // Unlike Fail, this adds to a line already kept, so no file left behind goes untold.
    failure_ += (failure_.empty() ? "" : "; ") +
                ("cannot remove " + hostside::QuotedName(target_.InFolder(name))) + Reason(error) +
                "; remove it by hand";
}

} // namespace listinstall
