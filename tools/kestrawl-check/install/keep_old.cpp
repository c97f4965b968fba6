// The second name of the list about to be replaced: a link, or a copy.
#include "install/keep_old.h"

#include <cerrno>

#include "list/list_rules.h"
#include "text_escape.h"

namespace listinstall
{

bool OldList::Fail(int error)
{
    return outcome_->Fail("cannot keep the current list as " +
                              hostside::QuotedName(target_.Shown() + ".previous"),
                          error);
}

bool OldList::Keep(std::string *kept)
{
    const int folder = target_.place.folder;
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        const std::string candidate = files_->Name("old", attempt);
        if (target_.ops.linkat(folder, target_.place.leaf.c_str(), folder, candidate.c_str(), 0) ==
            0) {
            files_->Add(candidate);
            if (!target_.Names(candidate, current_.info))
                return KeepCopy(kept);
            *kept = candidate;
            return true;
        }
        if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOSYS)
            return KeepCopy(kept);
        if (errno != EEXIST)
            break;
    }
    return Fail(errno);
}

// A copy is made only of a file that was read whole, from the bytes read: a
// larger one, which any account that may write it can make as large as the
// disk, would have no bound on what the install writes, with every signal
// held.  Refused, with nothing written but the lock.
bool OldList::KeepCopy(std::string *kept)
{
    if (!current_.whole)
        return outcome_->Fail("cannot keep the current list as " +
                                  hostside::QuotedName(target_.Shown() + ".previous") +
                                  ": the file system makes no second link to it, and it holds " +
                                  "more than " + std::to_string(listcheck::kMaxListBytes >> 20) +
                                  " MiB, which no list does, so it is not copied; move it " +
                                  "away by hand",
                              0);
    Descriptor out(target_.ops);
    if (!files_->Create("old", kept, &out))
        return Fail(errno);
    return files_->Write(out.Get(), current_.bytes.data(), current_.bytes.size(), *kept) &&
           attributes_.KeepOn(out.Get(), *kept) && files_->FlushAndClose(&out, *kept);
}

} // namespace listinstall
