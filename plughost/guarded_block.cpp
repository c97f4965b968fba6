// Memory the host lends a plugin, with guard bytes after it.
#include "guarded_block.h"

#include <dlfcn.h>
#include <valgrind/memcheck.h>

#include <cstdlib>
#include <new>

namespace plughost
{
namespace
{

// Guard byte i: a pattern that no fill of one byte value matches, so a
// plugin's memset past the end shows however it fills.
unsigned char GuardByte(size_t i)
{
    return static_cast<unsigned char>(0xA5 ^ (i * 0x3B));
}

using MarkFn = void (*)(void const volatile *, size_t);

// One of AddressSanitizer's own calls, there when its runtime is in the
// process: linked into a sanitized build, or preloaded for a sanitized
// plugin; nullptr without it.
MarkFn SanitizerCall(const char *name)
{
    return reinterpret_cast<MarkFn>(dlsym(RTLD_DEFAULT, name));
}

void MarkUnaddressable(unsigned char *guard)
{
    static const MarkFn poison = SanitizerCall("__asan_poison_memory_region");
    if (poison != nullptr)
        poison(guard, kGuardBytes);
    (void)VALGRIND_MAKE_MEM_NOACCESS(guard, kGuardBytes);
}

void MarkReadable(unsigned char *guard)
{
    static const MarkFn unpoison = SanitizerCall("__asan_unpoison_memory_region");
    if (unpoison != nullptr)
        unpoison(guard, kGuardBytes);
    (void)VALGRIND_MAKE_MEM_DEFINED(guard, kGuardBytes);
}

} // namespace

GuardedBlock::GuardedBlock(size_t size)
    : bytes_(static_cast<unsigned char *>(std::malloc(size + kGuardBytes))), size_(size)
{
    if (bytes_ == nullptr)
        throw std::bad_alloc();
    LayGuard();
}

GuardedBlock::~GuardedBlock()
{
    MarkReadable(bytes_ + size_);
    std::free(bytes_);
}

void GuardedBlock::LayGuard()
{
    unsigned char *guard = bytes_ + size_;
    for (size_t i = 0; i < kGuardBytes; i++)
        guard[i] = GuardByte(i);
    MarkUnaddressable(guard);
}

size_t GuardedBlock::WrittenPast()
{
    unsigned char *guard = bytes_ + size_;
    MarkReadable(guard);
    size_t past = kGuardBytes;
    while (past > 0 && guard[past - 1] == GuardByte(past - 1))
        past--;
    if (past == 0) {
        MarkUnaddressable(guard);
        return 0;
    }
    LayGuard();
    return past;
}

} // namespace plughost
