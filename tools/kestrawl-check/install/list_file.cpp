// Reading a list file, and the install's one view of the checker.
#include "install/list_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text_escape.h"

namespace listinstall
{
namespace
{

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

bool ReadList(hostside::InputFile &file, const std::string &path, std::string *bytes,
              std::string *error)
{
    bytes->clear();
    for (int c = file.NextByte(); c >= 0; c = file.NextByte()) {
        if (bytes->size() == listcheck::kMaxListBytes) {
            *error = "cannot check " + hostside::QuotedName(path) + ": it holds more than " +
                     std::to_string(listcheck::kMaxListBytes >> 20) +
                     " MiB, the most the checker reads; no list the plugin can use is that "
                     "large, as it stores at most " +
                     std::to_string(listcheck::kMaxEntries) + " entries";
            return false;
        }
        listcheck::MakeRoom(bytes, bytes->size() + 1);
        bytes->push_back(static_cast<char>(c));
    }
    if (file.Error() == 0)
        return true;
    *error = "cannot read " + hostside::QuotedName(path) + ": " + std::strerror(file.Error());
    return false;
}

bool CheckList(hostside::InputFile &file, const std::string &path,
               listcheck::ListObserver *observer, listcheck::ListSummary *summary,
               std::string *error, const listcheck::CheckRules &rules)
{
    std::string bytes;
    if (!ReadList(file, path, &bytes, error))
        return false;
    *summary = listcheck::CheckText(bytes, observer, rules);
    return true;
}

std::unique_ptr<hostside::InputFile> ReadFromStart(int fd, std::string *error)
{
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0 || lseek(own, 0, SEEK_SET) != 0) {
        *error = std::strerror(errno);
        if (own >= 0)
            close(own);
        return nullptr;
    }
    return std::make_unique<hostside::InputFile>(own, hostside::SystemFileOps());
}

bool CheckForInstall(int fd, const std::string &shownAs, const listcheck::CheckRules &rules,
                     CheckedList *list, std::string *error)
{
    std::unique_ptr<hostside::InputFile> file = ReadFromStart(fd, error);
    if (!file) {
        *error = "cannot read " + hostside::QuotedName(shownAs) + ": " + *error;
        return false;
    }
    WarningKeeper keeper(list);
    listcheck::ListSummary summary;
    if (!CheckList(*file, shownAs, &keeper, &summary, error, rules))
        return false;
    list->entries = summary.entries;
    list->warnings = summary.warnings;
    return true;
}

} // namespace listinstall
