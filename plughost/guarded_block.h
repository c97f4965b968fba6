// Memory the host lends a plugin for one call, with guard bytes after it, so
// that a write past its end is caught and measured rather than left to wreck
// the host's heap.
#pragma once

#include <cstddef>

namespace plughost
{

// Guard bytes after each block: a write that runs further is told as at
// least this many bytes past it.
constexpr size_t kGuardBytes = 1024;

// A heap block of its own of exactly size usable bytes, followed by
// kGuardBytes of a known pattern.  Under valgrind's memcheck, and with
// AddressSanitizer's runtime in the process, the guard bytes are marked not
// addressable, so those tools stop the plugin at its first write past size.
class GuardedBlock
{
  public:
    explicit GuardedBlock(size_t size);
    ~GuardedBlock();
    GuardedBlock(const GuardedBlock &) = delete;
    GuardedBlock &operator=(const GuardedBlock &) = delete;

    void *Data() { return bytes_; }
    size_t Size() const { return size_; }

    // How far past size the plugin wrote: one more than the offset past the
    // end of the last guard byte that changed, 0 when none did, and
    // kGuardBytes when the last one did.  The guard is laid again, so the
    // next call is measured afresh.
    size_t WrittenPast();

  private:
    void LayGuard();

    unsigned char *bytes_;
    size_t size_;
};

} // namespace plughost
