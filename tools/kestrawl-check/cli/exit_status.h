// kestrawl-check's exit statuses, one set for every mode, and the one an
// install or a mend in place ends with.
#pragma once

#include "install/install.h"

namespace listcheck
{

enum ExitStatus {
    kExitClean = 0,         // checked clean, mended, installed, or a dry run that would install
    kExitWarnings = 1,      // the list has warnings; an install then writes nothing
    kExitCannotCheck = 2,   // the list could not be read, checked or put in place
    kExitChangedButLost = 3 // the file holds the new list, but a later step or its report failed
};

} // namespace listcheck

namespace listinstall
{

// The exit status an install or a mend in place ends with, as its result
// and whether the file was replaced make it.
inline listcheck::ExitStatus StatusOf(const InstallReport &report)
{
    switch (report.result) {
    case InstallResult::Refused:
        return listcheck::kExitWarnings;
    case InstallResult::Failed:
        return report.changed ? listcheck::kExitChangedButLost : listcheck::kExitCannotCheck;
    default:
        return listcheck::kExitClean;
    }
}

} // namespace listinstall
