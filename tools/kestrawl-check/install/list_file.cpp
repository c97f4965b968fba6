// Reading a list file, and the install's one view of the checker.
#include "install/list_file.h"

#include <cstring>

#include "text_escape.h"

namespace listinstall
{
namespace
{

// Reads a list whole into memory, within a size cap, and checks it from those bytes. CheckList
// joins ReadList to the checker and reports to the caller's own observer, while CheckBytes takes
// bytes already read and collects the entries and warnings in a CheckedList, through a
// WarningKeeper.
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

std::string TooLarge(const std::string &path)
{
    return "cannot check " + hostside::QuotedName(path) + ": it holds more than " +
           std::to_string(listcheck::kMaxListBytes >> 20) +
           " MiB, the most the checker reads; no list the plugin can use is that large, as it "
           "stores at most " +
           std::to_string(listcheck::kMaxEntries) + " entries";
}

bool ReadList(hostside::InputFile &file, const std::string &path, std::string *bytes,
              std::string *error)
{
    bytes->clear();
    // A negative value ends the loop both at the end of the file and on a failed read; Error()
    // tells them apart afterwards.
    for (int c = file.NextByte(); c >= 0; c = file.NextByte()) {
        // Tested once a further byte has arrived, so a file of exactly kMaxListBytes is accepted
        // and one byte more is refused, with the bytes before it left in *bytes.
        if (bytes->size() == listcheck::kMaxListBytes) {
            *error = TooLarge(path);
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
    // On a failed read *summary stays as the caller had it, and the observer hears nothing.
    if (!ReadList(file, path, &bytes, error))
        return false;
    *summary = listcheck::CheckText(bytes, observer, rules);
    return true;
}

CheckedList CheckBytes(const std::string &bytes, const listcheck::CheckRules &rules)
{
    CheckedList list;
    // Holds a pointer to the local list, so firstWarnings fills during CheckText, before entries
    // and warnings are set.
    WarningKeeper keeper(&list);
    const listcheck::ListSummary summary = listcheck::CheckText(bytes, &keeper, rules);
    list.entries = summary.entries;
    list.warnings = summary.warnings;
    return list;
}

} // namespace listinstall
