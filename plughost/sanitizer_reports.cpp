// What a sanitizer's runtime reported.
#include "sanitizer_reports.h"

#include <cstdlib>

#include "text_escape.h"

namespace plughost
{
namespace
{

// A report's first line is far shorter; what is past it tells nothing more.
constexpr size_t kLineLimit = 512;

} // namespace

void SanitizerReports::Take(const std::string &text)
{
    // Pieces may break anywhere, so line_ carries an unfinished line over to the next call; it is
    // examined once its LF arrives.
    for (char c : text) {
        if (c == '\n') {
            TakeLine(line_);
            line_.clear();
        } else if (line_.size() < kLineLimit) {
            line_ += c;
        }
    }
}

void SanitizerReports::TakeLine(const std::string &line)
{
    static const std::string kAddress = "ERROR: AddressSanitizer: ";
    static const std::string kOnAddress = " address 0x";
    static const std::string kUndefined = " runtime error: ";
    size_t at = line.find(kAddress);
    // The first AddressSanitizer error is kept and later ones are ignored. From "use-after-poison
    // on address 0x1234 at pc" the kind is the text up to the first blank, and strtoul stops after
    // 1234.
    if (at != std::string::npos && addressError_.empty()) {
        std::string rest = line.substr(at + kAddress.size());
        addressError_ = hostside::Escaped(rest.substr(0, rest.find(' ')));
        size_t address = rest.find(kOnAddress);
        if (address != std::string::npos) {
            address_ = static_cast<uint32_t>(
                std::strtoul(rest.c_str() + address + kOnAddress.size(), nullptr, 16));
            hasAddress_ = true;
        }
    }
    if (line.find("ERROR: LeakSanitizer: detected memory leaks") != std::string::npos)
        leaked_ = true;
    // The increment sits behind the &&, so it counts matching lines alone, and the old count of 0
    // picks out the first.
    if (line.find(kUndefined) != std::string::npos && undefinedErrors_++ == 0)
        firstUndefined_ = hostside::Escaped(line);
}

} // namespace plughost
