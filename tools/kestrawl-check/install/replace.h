// Putting one file in place of another inside a folder held by descriptor:
// locked, written beside it and exchanged with it.  Prints nothing: a failure
// is kept as the one line that tells it, for the install to show.
#pragma once

#include <string>

#include "install/exchange.h"
#include "install/folder_lock.h"
#include "install/install_ops.h"
#include "install/keep_attributes.h"
#include "install/keep_old.h"
#include "install/our_files.h"
#include "install/replace_folder.h"
#include "install/replace_target.h"
#include "install/signal_hold.h"

namespace listinstall
{

// Replacing one file in a folder that only root or the caller can change: the
// folder held by descriptor, the file read whole into memory, the new bytes
// written beside it under a lock, put in place by one exchange, and what came
// out checked to still hold the bytes that were read.  The install and the
// in-place mend both take these steps, in this order; each part is a file of
// its own.
class Replacement
{
  public:
    // given is the path as the operator gave it, role what the command line
    // calls it; newWhat says what the new file holds; asOwner is
    // --as-owner, which the caller has become.  A DEST that names a folder
    // stands for the list file in it.
    Replacement(const InstallOps &ops, const std::string &given, const char *role,
                const char *newWhat, bool asOwner);
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Keeps the first failure, with where the file stands, as one line;
    // always false.
    bool Fail(const std::string &what, int error) { return outcome_.Fail(what, error); }
    const std::string &Failure() const { return outcome_.Line(); }
    // The file holds the new one, whatever failed after.
    bool Replaced() const { return outcome_.replaced; }

    bool OpenFolder() { return listinstall::OpenFolder(&target_, &outcome_); }
    // Reads the file open at fd from where it stands into *bytes, at most
    // kMaxListBytes of it; *whole is false when it holds more.
    bool ReadCapped(int fd, const std::string &shown, std::string *bytes, bool *whole)
    {
        return listinstall::ReadCapped(target_.ops, fd, shown, bytes, whole, &outcome_);
    }
    // Opens the file to be replaced, unless there is none, and reads it.
    bool ReadCurrent() { return listinstall::ReadCurrent(&target_, &current_, &outcome_); }
    // Whether the file, as read, can be taken out of its place at all.
    // Checked before the lock, whose file could not go.
    bool Movable() { return listinstall::Movable(target_, current_, &outcome_); }
    // Locks the file to be replaced against every other install, waiting up
    // to lockWaitMs for one that holds it.
    bool Lock(int lockWaitMs) { return lock_.Take(target_, lockWaitMs, &outcome_); }
    // Writes bytes beside the file, with its attributes, flushed, and puts
    // them in its place; with keepPrevious the file replaced becomes
    // NAME.previous.  A dry run takes every step up to the exchange, and
    // then only checks what the exchange and the rename after it need.
    bool Put(const std::string &bytes, bool keepPrevious, bool dryRun);
    // Removes the files of ours still there; false, with the failure kept,
    // when one cannot be.
    bool RemoveOurFiles() { return files_.RemoveAll(); }

    bool Exists() const { return current_.Exists(); }
    bool Absent() const { return target_.place.absent; }
    // The path as given, with the list file's name added when it named a
    // folder.
    const std::string &Path() const { return target_.given; }
    // The file to be replaced as it was read, whole unless it held more than
    // kMaxListBytes.
    const std::string &CurrentBytes() const { return current_.bytes; }
    bool CurrentWhole() const { return current_.whole; }
    // The file replaced: the path as given, or where its link led.
    std::string ShownTarget() const { return target_.Shown(); }
    // How a refusal or a dry run says where the file stands.
    std::string UnchangedState() const { return outcome_.UnchangedState(); }

  private:
    // Declared in the order they are made; they go in the reverse, so that
    // the lock's name is removed while the folder is still held.
    Target target_;
    Outcome outcome_;
    CurrentFile current_;
    OurFiles files_;
    Attributes attributes_;
    OldList old_;
    Exchange exchange_;
    FolderLock lock_;
};

} // namespace listinstall
