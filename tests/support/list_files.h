// A list file opened by path, read and checked as the checker reads one, for
// tests that start from a file.
#pragma once

#include <memory>
#include <string>

#include "install/list_file.h"
#include "line_reader.h"
#include "list/list_rules.h"
#include "text_escape.h"

namespace listtest
{

// Opens the list file at path and reads it whole.
inline bool ReadListFile(const std::string &path, std::string *bytes, std::string *error)
{
    std::unique_ptr<hostside::InputFile> file =
        hostside::OpenInputFile(path, hostside::SystemFileOps(), error);
    if (!file) {
        *error = "cannot open " + hostside::QuotedName(path) + ": " + *error;
        return false;
    }
    return listinstall::ReadList(*file, path, bytes, error);
}

// Opens and checks the list file at path.
inline bool CheckListFile(const std::string &path, listcheck::ListObserver *observer,
                          listcheck::ListSummary *summary, std::string *error)
{
    std::string bytes;
    if (!ReadListFile(path, &bytes, error))
        return false;
    *summary = listcheck::CheckText(bytes, observer);
    return true;
}

} // namespace listtest
