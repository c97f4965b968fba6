// Where a crash came, read in the signal handler.
#include "crash_place.h"

#include <fcntl.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace plughost
{
namespace
{

// The plugin's file as the maps name it, and plughost's own.
char pluginFile[PATH_MAX];
char program[PATH_MAX];

// The ranges of the plugin's code the maps hold; a file has few.
constexpr int kMaxCodeRanges = 8;

struct Range {
    uint32_t start = 0;
    uint32_t end = 0;
};

// What one pass over the maps found for a crash.
struct Maps {
    Range code[kMaxCodeRanges]; // the plugin's executable mappings
    uint32_t codeOffset[kMaxCodeRanges] = {};
    int codeRanges = 0;
    Range stack;                  // the mapping that holds the stack pointer
    bool addressReadable = false; // the fault address lies in a readable mapping
};

// One line of the maps, "start-end perms offset dev inode path", taken apart.
struct MapsLine {
    uint32_t start = 0;
    uint32_t end = 0;
    const char *perms = "";
    uint32_t offset = 0;
    const char *path = ""; // "" for an anonymous mapping
};

uint32_t ParseHex(const char **at)
{
    uint32_t value = 0;
    for (;; ++*at) {
        char c = **at;
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return value;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
}

bool SamePath(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

const char *NextField(const char *at)
{
    while (*at != ' ' && *at != '\0')
        at++;
    while (*at == ' ')
        at++;
    return at;
}

bool ParseMapsLine(const char *text, MapsLine *line)
{
    const char *at = text;
    line->start = ParseHex(&at);
    if (*at++ != '-')
        return false;
    line->end = ParseHex(&at);
    at = NextField(at);
    line->perms = at;
    at = NextField(at);
    line->offset = ParseHex(&at);
    at = NextField(NextField(NextField(at))); // past the device and the inode
    line->path = at;
    return true;
}

// The last part of path, cut to fit into a field of size bytes.
void CopyName(const char *path, char *field, size_t size)
{
    const char *name = path;
    for (const char *c = path; *c != '\0'; c++) {
        if (*c == '/')
            name = c + 1;
    }
    size_t n = 0;
    for (; name[n] != '\0' && n + 1 < size; n++)
        field[n] = name[n];
    field[n] = '\0';
}

bool Holds(const MapsLine &line, uint32_t address)
{
    return address >= line.start && address < line.end;
}

// Notes what line tells of the crash: the file pc lies in, the plugin's
// code, the stack and the fault address.
void TakeMapsLine(const MapsLine &line, uint32_t sp, CrashPlace *place, Maps *maps)
{
    if (place->hasPlace != 0 && Holds(line, place->pc)) {
        place->offset = place->pc - line.start + line.offset;
        if (*line.path == '/' || *line.path == '[') {
            place->inHost = SamePath(line.path, program) ? 1 : 0;
            CopyName(line.path, place->file, sizeof place->file);
        }
    }
    if (Holds(line, sp))
        maps->stack = {line.start, line.end};
    if (place->hasAddress != 0 && Holds(line, place->address) && line.perms[0] == 'r')
        maps->addressReadable = true;
    if (line.perms[2] == 'x' && pluginFile[0] != '\0' && SamePath(line.path, pluginFile) &&
        maps->codeRanges < kMaxCodeRanges) {
        maps->code[maps->codeRanges] = {line.start, line.end};
        maps->codeOffset[maps->codeRanges++] = line.offset;
    }
}

void ReadMaps(uint32_t sp, CrashPlace *place, Maps *maps)
{
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    static char text[1024];
    static char chunk[512];
    size_t held = 0;
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) {
        for (ssize_t i = 0; i < n; i++) {
            if (chunk[i] != '\n') {
                if (held + 1 < sizeof text)
                    text[held++] = chunk[i];
                continue;
            }
            text[held] = '\0';
            held = 0;
            MapsLine line;
            if (ParseMapsLine(text, &line))
                TakeMapsLine(line, sp, place, maps);
        }
    }
    close(fd);
}

// The process's memory, read through /proc/self/mem: a read of an address
// that is not mapped fails, where a load would crash the handler itself.
class Memory
{
  public:
    Memory() : fd_(open("/proc/self/mem", O_RDONLY | O_CLOEXEC)) {}
    ~Memory()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Memory(const Memory &) = delete;
    Memory &operator=(const Memory &) = delete;

    // Reads size bytes at address into out; false when not all are there.
    bool Read(uint32_t address, void *out, size_t size) const
    {
        return fd_ >= 0 && pread64(fd_, out, size, off64_t{address}) == static_cast<ssize_t>(size);
    }

  private:
    int fd_;
};

// True when the code at address, inside [start, end), is a stub of the
// procedure linkage table, as the linker makes one for each import of
// position-independent i386 code: "jmp *disp32(%ebx)", after an endbr32
// where the stubs have one.
bool IsImportStub(const Memory &memory, uint32_t address, uint32_t start, uint32_t end)
{
    unsigned char code[6];
    if (address < start || end - address < sizeof code || !memory.Read(address, code, sizeof code))
        return false;
    const unsigned char kEndbr32[] = {0xf3, 0x0f, 0x1e, 0xfb};
    if (std::memcmp(code, kEndbr32, sizeof kEndbr32) == 0 &&
        !memory.Read(address + sizeof kEndbr32, code, 2))
        return false;
    return code[0] == 0xff && code[1] == 0xa3;
}

// The address of the call instruction that return address ra, inside the
// plugin's code [start, end), comes back from, or 0 when the bytes before it
// are no call of an import: "call stub@plt" (E8 rel32 to a stub) or "call
// *import@GOT(%ebx)" (FF 93 disp32), as the plugin calls into the C library
// or the host.  A word left on the stack by an earlier call of the plugin's
// own functions is no such call.
uint32_t ImportCallBefore(const Memory &memory, uint32_t ra, uint32_t start, uint32_t end)
{
    unsigned char code[6];
    if (ra - start < sizeof code || !memory.Read(ra - sizeof code, code, sizeof code))
        return 0;
    if (code[1] == 0xe8) {
        int32_t relative;
        std::memcpy(&relative, code + 2, sizeof relative);
        if (IsImportStub(memory, ra + static_cast<uint32_t>(relative), start, end))
            return ra - 5;
    }
    if (code[0] == 0xff && code[1] == 0x93)
        return ra - 6;
    return 0;
}

// The plugin's call that led there, if word returns to one.
bool TakeCaller(const Memory &memory, uint32_t word, const Maps &maps, CrashPlace *place)
{
    for (int i = 0; i < maps.codeRanges; i++) {
        uint32_t call = word > maps.code[i].start && word < maps.code[i].end
                            ? ImportCallBefore(memory, word, maps.code[i].start, maps.code[i].end)
                            : 0;
        if (call == 0)
            continue;
        place->hasCaller = 1;
        place->callerOffset = call - maps.code[i].start + maps.codeOffset[i];
        CopyName(pluginFile, place->caller, sizeof place->caller);
        return true;
    }
    return false;
}

// The first word of the stack, from sp up, that returns into the plugin's
// code from a call of an import there: the plugin's frame that led to the
// crash.
void FindCaller(uint32_t sp, const Maps &maps, CrashPlace *place)
{
    // A quarter of a MiB of stack is far more frames than a call into the C
    // library or a service takes.
    const uint32_t kMaxScan = 256 * 1024;
    static uint32_t words[1024];
    Memory memory;
    uint32_t from = (sp + 3) & ~3u;
    uint32_t to = maps.stack.end - from > kMaxScan ? from + kMaxScan : maps.stack.end;
    for (uint32_t at = from; at < to; at += sizeof words) {
        uint32_t size = to - at < sizeof words ? to - at : sizeof words;
        if (!memory.Read(at, words, size))
            return;
        for (uint32_t i = 0; i < size / 4; i++) {
            if (TakeCaller(memory, words[i], maps, place))
                return;
        }
    }
}

uint32_t Register(void *context, int i386, int x86_64)
{
#if defined(__i386__)
    (void)x86_64;
    return static_cast<uint32_t>(static_cast<ucontext_t *>(context)->uc_mcontext.gregs[i386]);
#else
    (void)i386;
    return static_cast<uint32_t>(static_cast<ucontext_t *>(context)->uc_mcontext.gregs[x86_64]);
#endif
}

#if defined(__i386__)
constexpr int kPc = REG_EIP, kSp = REG_ESP, kOtherPc = 0, kOtherSp = 0;
#else
constexpr int kPc = 0, kSp = 0, kOtherPc = REG_RIP, kOtherSp = REG_RSP;
#endif

bool InPluginCode(const Maps &maps, uint32_t pc)
{
    for (int i = 0; i < maps.codeRanges; i++) {
        if (pc >= maps.code[i].start && pc < maps.code[i].end)
            return true;
    }
    return false;
}

} // namespace

void NotePluginFile(const char *path)
{
    if (path == nullptr || realpath(path, pluginFile) == nullptr)
        pluginFile[0] = '\0';
    ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    program[length > 0 ? length : 0] = '\0';
}

void FindCrashPlace(int signal, const siginfo_t *info, void *context, CrashPlace *place)
{
    // A signal from an instruction has a place, and so does one this process
    // sent itself, as abort() does; one sent by another process has none.
    bool itself = info->si_code <= 0 && info->si_pid == getpid();
    if (info->si_code <= 0 && !itself)
        return;
    place->hasPlace = 1;
    place->fromItself = itself ? 1 : 0;
    place->pc = Register(context, kPc, kOtherPc);
    if (info->si_code > 0 && (signal == SIGSEGV || signal == SIGBUS)) {
        place->hasAddress = 1;
        place->address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_addr));
    }
    uint32_t sp = Register(context, kSp, kOtherSp);
    Maps maps;
    ReadMaps(sp, place, &maps);
    // A stack overflow faults at an address that no mapping lets it read,
    // near the stack pointer: below it, or in a frame just made.
    const uint32_t kNear = 65536;
    uint32_t distance = place->address > sp ? place->address - sp : sp - place->address;
    place->stackOverflow = place->hasAddress != 0 && !maps.addressReadable && distance < kNear;
    if (!InPluginCode(maps, place->pc) && maps.stack.end > sp)
        FindCaller(sp, maps, place);
}

} // namespace plughost
