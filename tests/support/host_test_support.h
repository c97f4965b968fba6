// Helpers for the stand-in host's tests: scratch directories, and file
// operations that fail on purpose.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "console_lines.h"
#include "line_reader.h"

namespace hosttest
{

// plughost's line for a query the plugin refused with its refusal text.
inline const std::string kRefusedLine =
    std::string("plughost: refused: \"") + consolelines::kRefusal + "\"\n";

// The folder every ScratchDir of this test goes in: TEST_TMPDIR when it is
// set, or else one made beside the test program (and put in TEST_TMPDIR for
// the programs the test starts), removed when the test program ends.
const std::string &ScratchRoot();

// Who must be able to reach a scratch folder: the test alone, or also the
// other accounts a test running as root plays.  For those, the folder is
// root's, mode 0755, outside the checkout, whose own folders may be closed
// to others (a checkout in root's home folder, mode 0700).
enum class Reach { TestOnly, OtherAccounts };

// A fresh directory, removed with everything in it when the object goes.
class ScratchDir
{
  public:
    explicit ScratchDir(Reach reach = Reach::TestOnly);
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &Path() const { return path_; }
    // Writes content to the file at the relative path, creating directories.
    std::string Write(const std::string &relative, const std::string &content) const;
    std::string MakeDir(const std::string &relative) const;
    // A copy of the program at path in bin/ here, which every account that
    // can reach this folder may run.
    std::string CopyProgram(const std::string &path) const;

  private:
    std::string path_;
};

// The file at path, a file of this build tree, in the tree that holds the
// running test program: the same file unless the program runs from a copy
// of the tree's files, laid out as they are here.
std::string BuiltFile(const std::string &path);

// ---- tests that act as another account -------------------------------------

// The account a game server runs as, and a third one; neither needs to exist.
constexpr unsigned kServerAccount = 65534;
constexpr unsigned kThirdAccount = 12345;

// What this machine lacks to run programs as other accounts, or "" when it
// has it all: root, setpriv and, when the test makes accounts, useradd.  A
// test skips only for that, never for where the checkout is.
std::string MissingForOtherAccounts(bool makesAccounts = false);

// argv run as uid, its own group and no other, through setpriv.
std::vector<std::string> AsAccount(unsigned uid, const std::vector<std::string> &argv);

// The environment settings a program run as another account needs (for
// ProgramSetup::environment): a coverage build writes its counts beside its
// objects, where that account may not, so they go to a folder of tree that
// anyone may write, and are not counted.
std::vector<std::string> AccountEnvironment(const ScratchDir &tree);

// The whole content of a file, or "" when it cannot be read.
std::string ReadFile(const std::string &path);

// The name of every entry in a folder, hidden ones included.
std::set<std::string> FolderNames(const std::string &folder);

// The ```text blocks of a Markdown file, in order, each line with its LF.
std::vector<std::string> ReadmeTextBlocks(const std::string &path);

// What `program --version` prints when built from this tree now: the
// project's version, then the commit scripts/source_commit.sh names, if any.
// A program built before the last commit, or before the tree's tracked files
// changed, rightly says otherwise until it is rebuilt.
std::string ExpectedVersionText(const std::string &program);

// text with the numbers of each crash line's place, which change with every
// build and every run, as N: "at probe.so+0x11a9, fault address 0xf7d6"
// becomes "at probe.so+0xN, fault address 0xN".
std::string WithPlaceNumbersAsN(const std::string &text);

// When FaultyFileOps fail, counted from 1 since the last ResetFaults; 0 means
// never.  Reads also return at most readChunk bytes, to exercise refills.
struct FaultPlan {
    int openFailsAt = 0;
    int readFailsAt = 0;
    int readErrno = EIO;
    size_t readChunk = SIZE_MAX;
    // What happened.
    int opens = 0;
    int reads = 0;
    int closes = 0;
};

FaultPlan &Faults();
void ResetFaults();

// The system's file operations, failing as Faults() plans.
const hostside::FileOps &FaultyFileOps();

// Everything written to a stdio stream, for checking a whole output.
class CapturedStream
{
  public:
    CapturedStream();
    ~CapturedStream();
    CapturedStream(const CapturedStream &) = delete;
    CapturedStream &operator=(const CapturedStream &) = delete;

    std::FILE *Stream() { return stream_; }
    std::string Text();

  private:
    char *buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE *stream_;
};

} // namespace hosttest
