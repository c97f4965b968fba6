// The install's one view of the checker.
#include "install_check.h"

#include <memory>

namespace listinstall
{
namespace
{

// Opens a list file, runs the checker over it and fills the caller's CheckedList: the observer
// stores early warnings during the check, the summary supplies entries and the warning count
// afterwards.
class WarningKeeper : public listcheck::ListObserver
{
  public:
    explicit WarningKeeper(CheckedList *list) : list_(list) {}

    void OnFinding(const listcheck::Finding &finding) override
    {
        // With ten already kept, an eleventh warning is not stored.
        if (finding.severity == listcheck::Severity::Warning &&
            list_->firstWarnings.size() < kShownWarnings)
            list_->firstWarnings.push_back(finding);
    }

  private:
    CheckedList *list_;
};

} // namespace

bool CheckForInstall(const std::string &path, const std::string &shownAs, CheckedList *list,
                     std::string *error)
{
    std::unique_ptr<plughost::InputFile> file =
        plughost::OpenInputFile(path, plughost::SystemFileOps(), error);
    if (!file) {
        *error = "cannot open '" + plughost::Escaped(shownAs) + "': " + *error;
        return false;
    }
    WarningKeeper keeper(list);
    listcheck::ListSummary summary;
    // On failure, entries and warnings stay untouched, but firstWarnings may already have grown.
    if (!listcheck::CheckList(*file, shownAs, &keeper, &summary, error))
        return false;
    // Appends, while the count below is overwritten, so pass an empty list.
    for (const listcheck::StoredEntry &entry : summary.entries)
        list->entries.push_back(entry.text);
    list->warnings = summary.warnings;
    return true;
}

} // namespace listinstall
