#pragma once

// Rows of case tables, told by their names.  Without a printer GoogleTest
// shows a failing row as its bytes ("32-byte object <...>"), which says
// nothing of which row it was.

#include <ostream>
#include <string>

namespace caserows
{

// Prints a row by its name field.  GoogleTest looks for a printer where the
// row is declared, so a file of rows takes it there with
// `using caserows::operator<<;`; a row without a name field is left alone.
template <typename Row>
auto operator<<(std::ostream &os, const Row &row) -> decltype(os << row.name)
{
    return os << row.name;
}

// Names each instance of a table's test after its row, for
// INSTANTIATE_TEST_SUITE_P.
struct ByName {
    template <typename Info> std::string operator()(const Info &info) const
    {
        return std::string(info.param.name);
    }
};

} // namespace caserows
