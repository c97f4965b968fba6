// kestrawl-check's exit statuses, one set for every mode.
#pragma once

namespace listcheck
{

enum ExitStatus {
    kExitClean = 0,         // checked clean, mended, installed, or a dry run that would install
    kExitWarnings = 1,      // the list has warnings; an install then writes nothing
    kExitCannotCheck = 2,   // the list could not be read, checked or put in place
    kExitChangedButLost = 3 // the file holds the new list, but a later step or its report failed
};

} // namespace listcheck
