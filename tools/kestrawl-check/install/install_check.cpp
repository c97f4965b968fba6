// The install's one view of the checker.
#include "install/install_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace listinstall
{
namespace
{

// Gathers from an open list file the entries the plugin stores, the number of warnings and the
// first few of those. CheckForInstall reads through a duplicate descriptor made by ReadFromStart,
// and a WarningKeeper writes findings straight into the caller's CheckedList while the checker
// runs; entries and count follow from the summary.
class WarningKeeper : public listcheck::ListObserver
{
  public:
    explicit WarningKeeper(CheckedList *list) : list_(list) {}

    void OnFinding(const listcheck::Finding &finding) override
    {
        if (finding.severity == listcheck::Severity::Warning &&
            list_->firstWarnings.size() < kShownWarnings)
            list_->firstWarnings.push_back(finding);
    }

  private:
    CheckedList *list_;
};

} // namespace

std::unique_ptr<hostside::InputFile> ReadFromStart(int fd, std::string *error)
{
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // A duplicate shares its offset with fd, so this rewinds the caller's descriptor too; a pipe
    // cannot seek and fails here.
    if (own < 0 || lseek(own, 0, SEEK_SET) != 0) {
        *error = std::strerror(errno);
        // Closed only after errno became text, since close may change it.
        if (own >= 0)
            close(own);
        return nullptr;
    }
    return std::make_unique<hostside::InputFile>(own, hostside::SystemFileOps());
}

bool CheckForInstall(int fd, const std::string &shownAs, CheckedList *list, std::string *error)
{
    std::unique_ptr<hostside::InputFile> file = ReadFromStart(fd, error);
    if (!file) {
        *error = "cannot read '" + hostside::Escaped(shownAs) + "': " + *error;
        return false;
    }
    WarningKeeper keeper(list);
    listcheck::ListSummary summary;
    if (!listcheck::CheckList(*file, shownAs, &keeper, &summary, error))
        return false;
    list->entries = summary.entries;
    list->warnings = summary.warnings;
    return true;
}

} // namespace listinstall
