// The plugin-file check against the real plugin with forged program headers,
// dynamic entries and table words: a file the check refuses gets a one-line
// reason and never reaches the loader; a file it accepts is run by plughost
// itself, whose watch ends every session: it runs the plugin, or ends with
// status 3 and one of its own lines last (a refusal, the loader's own stop
// after the loader's line, an exit, a call that did not return within the
// timeout), or ends by the plugin's crash after its report of it as its last
// line.  Silence, a hang, the loader's status 127 or any other end is a
// fault.
//
// Input, read with FuzzedDataProvider from the end: edits until it is used
// up, each a kind (the ELF header, a program header, a dynamic entry or a
// word of a table the dynamic segment names), which field or word, and its
// new value: one from the input or the old one moved by a small step.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "elf_forge.h"
#include "fuzz_support.h"
#include "plugin_loader.h"

namespace
{

using elfforge::ElfFile;

const size_t kMaxEdits = 16;
const Elf32_Sword kTags[] = {DT_NULL,    DT_NEEDED,     DT_STRTAB,   DT_STRSZ,      DT_SYMTAB,
                             DT_SYMENT,  DT_HASH,       DT_GNU_HASH, DT_VERSYM,     DT_REL,
                             DT_RELSZ,   DT_RELENT,     DT_RELCOUNT, DT_JMPREL,     DT_PLTRELSZ,
                             DT_PLTREL,  DT_RELA,       DT_INIT,     DT_INIT_ARRAY, DT_INIT_ARRAYSZ,
                             DT_VERNEED, DT_VERNEEDNUM, DT_VERDEF,   DT_TEXTREL,    DT_DEBUG};
const Elf32_Sword kTables[] = {DT_GNU_HASH, DT_HASH, DT_SYMTAB, DT_STRTAB,
                               DT_VERSYM,   DT_REL,  DT_JMPREL, DT_VERNEED};

uint32_t NewValue(uint32_t old, FuzzedDataProvider *in)
{
    if (in->ConsumeBool())
        return in->ConsumeIntegral<uint32_t>();
    return old + static_cast<uint32_t>(in->ConsumeIntegralInRange<int32_t>(-16, 16));
}

void EditHeader(ElfFile *file, FuzzedDataProvider *in)
{
    Elf32_Ehdr header = file->Header();
    switch (in->ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        header.e_phoff = NewValue(header.e_phoff, in);
        break;
    case 1:
        // Only a small step: the forger walks every program header for each
        // entry it finds, so tens of thousands of them take seconds an input,
        // and the check refuses such a table as cut short at once.
        header.e_phnum =
            static_cast<Elf32_Half>(header.e_phnum + in->ConsumeIntegralInRange<int>(-16, 16));
        break;
    default:
        header.e_phentsize = static_cast<Elf32_Half>(NewValue(header.e_phentsize, in));
        break;
    }
    file->SetHeader(header);
}

void EditSegment(ElfFile *file, FuzzedDataProvider *in)
{
    if (file->Segments() == 0)
        return;
    size_t i = in->ConsumeIntegralInRange<size_t>(0, file->Segments() - 1);
    Elf32_Phdr segment = file->Segment(i);
    Elf32_Word *fields[] = {&segment.p_type, &segment.p_offset, &segment.p_vaddr, &segment.p_filesz,
                            &segment.p_memsz};
    Elf32_Word *field = fields[in->ConsumeIntegralInRange<size_t>(0, 4)];
    *field = NewValue(*field, in);
    file->SetSegment(i, segment);
}

void EditDynamic(ElfFile *file, FuzzedDataProvider *in)
{
    if (file->DynamicEntries() == 0)
        return;
    size_t i = in->ConsumeIntegralInRange<size_t>(0, file->DynamicEntries() - 1);
    Elf32_Dyn entry = file->Dynamic(i);
    // Where the plugin's own code starts is no table the check can judge:
    // moved into the middle of an instruction, it may run any loop.
    bool code = entry.d_tag == DT_INIT || entry.d_tag == DT_FINI;
    if (in->ConsumeBool())
        entry.d_tag = in->PickValueInArray(kTags);
    else if (!code)
        entry.d_un.d_val = NewValue(entry.d_un.d_val, in);
    file->SetDynamic(i, entry);
}

void EditTable(ElfFile *file, FuzzedDataProvider *in)
{
    size_t entry = file->FindDynamic(in->PickValueInArray(kTables));
    if (entry == file->DynamicEntries())
        return;
    uint32_t address = file->Dynamic(entry).d_un.d_val + 4 * in->ConsumeIntegral<uint8_t>();
    file->SetWord(address, NewValue(file->Word(address), in));
}

std::string Forge(const std::string &plugin, FuzzedDataProvider *in)
{
    ElfFile file(plugin);
    for (size_t n = 0; n < kMaxEdits && in->remaining_bytes() > 0; n++) {
        switch (in->ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            EditHeader(&file, in);
            break;
        case 1:
            EditSegment(&file, in);
            break;
        case 2:
            EditDynamic(&file, in);
            break;
        default:
            EditTable(&file, in);
            break;
        }
    }
    return file.Bytes();
}

// Reads fd to its end.  libFuzzer's timer raises SIGALRM every few seconds
// through a handler without SA_RESTART, so a read may end in EINTR: taken
// for the end, it once closed the pipe under a plughost still writing, which
// then died by SIGPIPE.
std::string ReadAll(int fd)
{
    std::string text;
    char chunk[512];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(chunk, static_cast<size_t>(n));
    }
}

const std::string &Plugin()
{
    static const std::string *bytes = [] {
        int fd = open(PLAIN_PLUGIN_PATH, O_RDONLY | O_CLOEXEC);
        FUZZ_CHECK(fd >= 0);
        auto *whole = new std::string(ReadAll(fd));
        FUZZ_CHECK(close(fd) == 0 && whole->size() > sizeof(Elf32_Ehdr));
        return whole;
    }();
    return *bytes;
}

// The forged file's path, in a folder of this process's own.
const std::string &ForgedPath()
{
    static const std::string *path = [] {
        char folder[] = "/tmp/plugin-file-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(folder) != nullptr);
        return new std::string(std::string(folder) + "/forged.so");
    }();
    return *path;
}

void WriteForged(const std::string &bytes)
{
    int fd = open(ForgedPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    FUZZ_CHECK(close(fd) == 0);
}

// plughost's watch bounds each call it times, not the session: one with no
// queries makes four (loading, OnInfoRequest, OnInit, unloading), each of
// which may take up to the timeout and return in time.  The guard on the
// watch itself waits that long and a margin for plughost's own work around
// the calls (its start, the fork, a few lines), and stays below the time
// fuzz/run.sh gives libFuzzer for an input (-timeout=10), so that a session
// within plughost's limits is never taken for a hang by either.
const unsigned kCallTimeoutSeconds = 1;
const unsigned kTimedCalls = 4;
const unsigned kHostMarginSeconds = 4;
const unsigned kGuardSeconds = kTimedCalls * kCallTimeoutSeconds + kHostMarginSeconds;
const unsigned kInputTimeoutSeconds = 10;
static_assert(kGuardSeconds < kInputTimeoutSeconds, "the guard must end the watch first");

// The child: plughost itself, on the forged file, with an empty root and no
// queries; its standard error is errFd.  plughost rather than a load in this
// process, whose libFuzzer exit handlers a forged finalizer can run.
[[noreturn]] void RunPlughost(int errFd)
{
    int in = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(in, STDIN_FILENO);
    dup2(in, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    // plughost's watch ends a call that loops after its timeout; should the
    // watch itself hang, SIGALRM ends it, which the parent takes for a
    // fault.  The alarm outlives exec.
    signal(SIGALRM, SIG_DFL);
    alarm(kGuardSeconds);
    const std::string folder = ForgedPath().substr(0, ForgedPath().rfind('/'));
    const std::string timeout = std::to_string(kCallTimeoutSeconds);
    execl(PLUGHOST_PATH, PLUGHOST_PATH, "--root", folder.c_str(), "--timeout", timeout.c_str(),
          ForgedPath().c_str(), static_cast<char *>(nullptr));
    _exit(126);
}

const char kLoaderStop[] = "plughost: the system's loader stopped loading the plugin (status "
                           "127), as its own line above says";

// True when text ends with a whole line that starts with start.
bool LastLineStarts(const std::string &text, const std::string &start)
{
    if (text.empty() || text.back() != '\n')
        return false;
    const size_t from = text.size() < 2 ? 0 : text.rfind('\n', text.size() - 2) + 1;
    return text.compare(from, start.size(), start) == 0;
}

// True when text ends with plughost's report of the plugin crashing by
// signal, in whichever phase.
bool EndsWithCrashReport(const std::string &text, int signal)
{
    const char *name = signal == SIGSEGV   ? "SIGSEGV"
                       : signal == SIGBUS  ? "SIGBUS"
                       : signal == SIGILL  ? "SIGILL"
                       : signal == SIGFPE  ? "SIGFPE"
                       : signal == SIGABRT ? "SIGABRT"
                                           : nullptr;
    return name != nullptr &&
           LastLineStarts(text, std::string("plughost: the plugin crashed with ") + name + " ");
}

void LoadAccepted()
{
    int pipeFds[2];
    FUZZ_CHECK(pipe2(pipeFds, O_CLOEXEC) == 0);
    pid_t pid = fork();
    FUZZ_CHECK(pid >= 0);
    if (pid == 0)
        RunPlughost(pipeFds[1]);
    close(pipeFds[1]);
    std::string err = ReadAll(pipeFds[0]);
    close(pipeFds[0]);
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0); // libFuzzer's timer interrupts it
    } while (waited < 0 && errno == EINTR);
    FUZZ_CHECK(waited == pid);
    bool reported = WIFSIGNALED(status) && EndsWithCrashReport(err, WTERMSIG(status));
    // 0: it loaded and ran; 3: it was refused, did not start, exited or
    // hung, each told by a line of plughost's own, last.
    bool ended =
        WIFEXITED(status) && (WEXITSTATUS(status) == 0 ||
                              (WEXITSTATUS(status) == 3 && LastLineStarts(err, "plughost: ")));
    // The loader's own stop is told only after the loader's own line.
    bool stopTold = !LastLineStarts(err, kLoaderStop) ||
                    err.find("Inconsistency detected by ld.so: ") != std::string::npos;
    bool fine = (reported || ended) && stopTold;
    if (!fine)
        std::fprintf(stderr, "fuzz: the loading child's wait status is %d; it said:\n%s", status,
                     err.c_str());
    FUZZ_CHECK(fine);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    WriteForged(Forge(Plugin(), &in));
    std::string problem = hostside::CheckPluginFile(ForgedPath());
    if (problem.empty()) {
        LoadAccepted();
        return 0;
    }
    FUZZ_CHECK(problem.find('\n') == std::string::npos);
    FUZZ_CHECK(problem.rfind("is ", 0) == 0 || problem.rfind("cannot be read: ", 0) == 0);
    return 0;
}
