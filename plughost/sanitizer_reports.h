// What a sanitizer's runtime in the session's process reported, read from
// the plugin's standard error as the watch passes it on: each report is the
// sanitizer's own, and plughost tells in a line of its own what it found.
#pragma once

#include <cstdint>
#include <string>

namespace plughost
{

class SanitizerReports
{
  public:
    // Takes text the plugin's standard error carried, in the pieces it came.
    void Take(const std::string &text);

    // AddressSanitizer's kind of error ("use-after-poison"), or "" for none.
    const std::string &AddressError() const { return addressError_; }
    // The address it names, when it names one.
    bool HasAddress() const { return hasAddress_; }
    uint32_t Address() const { return address_; }
    // LeakSanitizer reported leaks.
    bool Leaked() const { return leaked_; }
    // UndefinedBehaviorSanitizer's reports, and the first of them, escaped.
    unsigned long long UndefinedErrors() const { return undefinedErrors_; }
    const std::string &FirstUndefined() const { return firstUndefined_; }

  private:
    void TakeLine(const std::string &line);

    std::string line_; // the line so far, cut to a size that holds a report's start
    std::string addressError_;
    bool hasAddress_ = false;
    uint32_t address_ = 0;
    bool leaked_ = false;
    unsigned long long undefinedErrors_ = 0;
    std::string firstUndefined_;
};

} // namespace plughost
