// The replace step the install and the in-place mend share: its parts, in
// the order it takes them.
#include "install/replace.h"

namespace listinstall
{

// Runs one replace through parts that share a target and an outcome: Put clears leftovers,
// prepares the exchange, writes a complete temporary file, then exchanges it or, in a dry run,
// only checks that it could.
Replacement::Replacement(const InstallOps &ops, const std::string &given, const char *role,
                         const char *newWhat, bool asOwner)
    : target_(ops, given, role, newWhat, asOwner), outcome_(target_), current_(ops),
      files_(target_, &outcome_), attributes_(target_, current_, &outcome_),
      old_(target_, current_, attributes_, &files_, &outcome_),
      exchange_(target_, current_, &old_, &files_, &outcome_), lock_(ops)
{
}

Replacement::~Replacement()
{
    // The members, lock and folder included, still live while this body runs.
    files_.RemoveAll();
}

bool Replacement::Put(const std::string &bytes, bool keepPrevious, bool dryRun)
{
    if (!attributes_.OwnerKeepable())
        return false;
    // Needs the lock, and must come before CreateNew: it removes new files of any PID, so later it
    // would delete our own.
    files_.RemoveLeftovers();
    std::string kept;
    if (!exchange_.Prepare(keepPrevious, &kept))
        return false;
    std::string temp;
    Descriptor out(target_.ops);
    if (!files_.CreateNew(&temp, &out) ||
        !files_.Write(out.Get(), bytes.data(), bytes.size(), temp) ||
        !attributes_.KeepOn(out.Get(), temp) || !files_.FlushAndClose(&out, temp))
        return false;
    return dryRun ? exchange_.CouldReplace(temp, kept) : exchange_.Replace(temp, kept);
}

} // namespace listinstall
