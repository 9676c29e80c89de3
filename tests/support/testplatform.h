// What the tests need of the operating system, in one place, so that the
// same tests run on POSIX and on Windows. Where the two systems differ by
// design (the separator, the root, what makes an entry hidden, the error
// numbers), the facts below say how, and the tests state their expectations
// through them instead of assuming one system. One implementation per
// system: testplatform_posix.cpp and testplatform_win32.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/paths.h"
#include "compat/registry_format.h"

namespace sw::test {

// ---- How the systems differ by design ---------------------------------------

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// The separator of folder paths, and the root of the system drive.
inline constexpr char kSep = plat::kPathSeparator;
inline constexpr const char* kRoot = plat::kDefaultStartDir;

// POSIX hides a name that begins with '.'; Windows hides an entry by its
// hidden attribute, whatever its name (makeHidden sets it).
inline constexpr bool kHiddenByLeadingDot = !kWindows;

// Windows file names ignore case ("A" and "a" are one file) and cannot hold
// a double quote.
inline constexpr bool kCaseSensitiveNames = !kWindows;
inline constexpr bool kQuotesInNames = !kWindows;

// Windows reports an entry's read-only and archive bits as the file system
// stores them, asked for or not. POSIX derives them: read-only from the
// owner's write bit, looked up only when asked for; archive for every other
// entry that is not a folder.
inline constexpr bool kStoredAttributes = kWindows;

// The system's error numbers for what the tests provoke. Windows tells a
// missing file from a missing folder, and a file held elsewhere has a code
// of its own; POSIX numbers are errno values. Zero: the system has no such
// error.
struct OsErrors {
    int fileNotFound;    // the file is missing
    int folderNotFound;  // a folder on the way is missing
    int notAFolder;      // a file stands where a folder is expected
    int isAFolder;       // a folder stands where a file is expected
    int notAFile;        // a device or a pipe stands where a file is expected
    int nameTooLong;     // a path longer than the system allows
    int heldElsewhere;   // another program holds the file
    int accessDenied;    // no right to do it
    int noSpace;         // the disk is full
    int quota;           // the user's quota is used up
    int ioFailure;       // the device failed
    int busy;            // the target is in use
    int readOnlyMedium;  // the medium cannot be written
    int interrupted;     // a call interrupted before it did anything
    int notSameDevice;   // a rename across devices
    int fileTooLarge;    // beyond the file size limit
    // The system's reasons, as osErrorText gives them.
    const char* noSpaceReason;
    const char* fileNotFoundReason;
};
const OsErrors& osErrors();

// How the system's error numbers become the codes of the input/output error:
// POSIX maps errno values onto the Windows codes, Windows passes its own on.
struct IoCodeRow {
    int osError;
    int code;
};
const std::vector<IoCodeRow>& ioCodeRows();
// The code for one of the numbers above, by that table.
int ioCodeFor(int osError);

// Sets the calling thread's last error, as a failing system call does.
void setLastOsError(int osError);

// ---- Files and folders --------------------------------------------------------

// A new folder under the system's temporary folder; removeTree removes it
// with all it holds, links removed and never followed, read-only entries
// included.
std::string makeTempDir();
void removeTree(const std::string& path);

// Hides the entry as the system does: on POSIX its name must begin with '.'
// (nothing else to do), on Windows it gets the hidden attribute.
void makeHidden(const std::string& path);

// Takes away the right to write to the file or folder: the owner's write bit
// on POSIX, the read-only attribute on Windows.
void makeReadOnly(const std::string& path);

// A symbolic link at `link` to `target` (a path relative to the link's
// folder, or absolute; '/' separates its parts). False when this system
// does not let the tests make one.
bool makeSymlink(const std::string& target, const std::string& link, bool targetIsFolder);

// Whether a directory search reports a link to a file, or to nothing, as a
// link at all. Wine shows such a link as the file it points to, and does not
// list a dangling one.
bool fileLinksVisible();

// Whether the entry is a symbolic link whose text is `target` ('/' as in
// makeSymlink).
bool isSymlinkTo(const std::string& path, const std::string& target);

// A named pipe in the file system; false where the system has none.
bool makeFifo(const std::string& path);

// Holds a named pipe open for reading without waiting for a writer, so that
// it can be opened for writing.
class FifoReader {
public:
    explicit FifoReader(const std::string& path);
    ~FifoReader();
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

private:
    int m_fd = -1;
};

// Folders one inside another under `folder`, until the deepest one's path
// (returned, without a final separator) is longer than a program may open.
// Nothing where the tests cannot make such a tree (Windows, whose 8-bit
// calls could not remove it again).
std::optional<std::string> makeFoldersBeyondPathLimit(const std::string& folder);

// The longest name a file in `folder` may have: the file system's limit of
// 255, or less on Windows, where a program's 8-bit calls keep the whole path
// within 259 characters.
std::size_t longestNameIn(const std::string& folder);

// What a file keeps of its rights and marks through a replacement: the
// permission bits on POSIX, the attributes on Windows. Samples are values
// worth trying; the last one makes the file read-only.
std::uint32_t permissionsOf(const std::string& path);
void setPermissions(const std::string& path, std::uint32_t permissions);
const std::vector<std::uint32_t>& permissionSamples();
// Whether this process may open a read-only file for writing (root on POSIX;
// nobody on Windows).
bool writesReadOnlyFiles();
// Gives the file to another user, when this process may (root on POSIX);
// ownedByAnother tells whether it still belongs to that user.
bool giveToAnotherOwner(const std::string& path);
bool ownedByAnother(const std::string& path);

// What the file is, as a run's copy of a page records it: its device and
// inode on POSIX, its volume's serial number and its index on Windows.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};
FileIdentity fileIdentity(const std::string& path);

// The entry's 8.3 short name on Windows, when it has one that differs from
// its name; empty elsewhere. A mask also matches through it there.
std::string shortName(const std::string& path);

// ---- Processes -----------------------------------------------------------------

// Open file and folder handles of this process, or -1 when the system cannot
// tell.
long openHandleCount();

// Runs body in a child process without root's right to ignore permission
// bits, and returns its text; as any other user, runs it here. Nothing when
// that is impossible (no way to drop root; on Windows, where permission bits
// do not decide access, always).
std::optional<std::string> runWithoutRoot(const std::function<std::string()>& body);

// The lists execve takes: a program with its arguments, and this process's
// environment with NAME=value entries added before it. POSIX only.
class ExecLists {
public:
    ExecLists(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env);
    ExecLists(const ExecLists&) = delete;
    ExecLists& operator=(const ExecLists&) = delete;
    char* const* argv() const { return m_argv.data(); }
    char* const* envp() const { return m_envp.data(); }

private:
    std::vector<std::string> m_args, m_env;
    std::vector<char*> m_argv, m_envp;
};

// Runs body in a child process and returns its exit status; a child still
// running after `seconds` is ended and gives a status no test expects.
// Nothing where the system cannot run a function in a child (Windows).
std::optional<int> runInChild(const std::function<int()>& body, int seconds = 60);

// runInChild with a file size limit of `bytes` that stops every writer,
// root included. Nothing where the system has no such limit (Windows).
std::optional<int> runWithFileSizeLimit(std::size_t bytes, const std::function<int()>& body);

struct ProcessResult {
    int status = -1; // the exit status
    std::string out;
    std::string err;
    bool timedOut = false;  // killed at the time limit
    bool signalled = false; // ended by a signal (POSIX)
};

struct ProcessOptions {
    // Changes to this process's environment: a value, or nothing to remove
    // the variable.
    std::map<std::string, std::optional<std::string>> env;
    int timeoutMs = 0; // 0: no limit
};

// Runs a program with no standard input, waits for it (killing it at the
// time limit) and captures both output streams. On Windows the arguments are
// quoted into one command line, which the program splits by its own rules
// (no argument may hold '"').
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options);
// The same, where `env` adds NAME=value entries.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});

// Runs a program with `arguments` as the raw rest of its command line. On
// Windows that is the very line the program finds (after the quoted program
// name); on POSIX, where a shell would split it, it is split by the
// program's own rules (plat::splitCommandLine) into argv.
ProcessResult runProcessWithCommandLine(const std::string& program, const std::string& arguments);

// ---- The registry --------------------------------------------------------------

// On POSIX the registry is a file of our own (the REGEDIT4 text of
// registry_format.h), on Windows the system's: there is no file there to
// damage, lock or find in a folder.
inline constexpr bool kRegistryIsAFile = !kWindows;

// What the registry in use (plat::registryFile()) holds, read without the
// registry layer: the file parsed on POSIX, the system's keys listed on
// Windows (those with values, and those without subkeys). Empty when there
// is nothing.
plat::regfile::Contents storedRegistry();

// Empties a test's registry, as a first start finds it.
void clearRegistry();

// Makes the registry unusable, so that opening or creating a key fails: on
// POSIX a file where its folder should be (in `scratchFolder`, to which the
// layer is pointed), on Windows a test key that only takes volatile subkeys.
void blockRegistry(const std::string& scratchFolder);

// Sets an environment variable of this process, or removes it (nothing).
void setEnvironment(const std::string& name, const std::optional<std::string>& value);

// Runs body(0) ... body(count - 1) in child processes that start together,
// and returns their exit statuses (-1 for one that did not exit normally).
// Nothing where the system cannot run a function in a child (Windows).
std::optional<std::vector<int>> runInChildrenTogether(int count, const std::function<int(int)>& body);

// The current user's registry as a child process of the program finds it,
// set up by a test. POSIX: a registry file under `folder`, handed to the
// child as its configuration home by env(). Windows: the system's registry
// itself; what `key` holds is saved first and put back when the object ends,
// and tests in other processes that use it wait until then.
class ChildRegistry {
public:
    ChildRegistry(const std::string& folder, const std::string& key);
    ~ChildRegistry();
    ChildRegistry(const ChildRegistry&) = delete;
    ChildRegistry& operator=(const ChildRegistry&) = delete;

    // Stores a value in the key, creating it.
    void put(const std::string& name, const plat::RegValue& value);
    // The key's values as stored, read without the registry layer; nothing
    // when the key does not exist.
    std::optional<std::vector<plat::regfile::NamedValue>> stored() const;
    // Removes the key, as a first start finds the registry.
    void clear();
    const std::vector<std::string>& env() const { return m_env; }

private:
    std::string m_folder;
    std::string m_key;
    std::vector<std::string> m_env;
    std::optional<std::vector<plat::regfile::NamedValue>> m_saved;
    std::shared_ptr<void> m_lock; // Windows: a lock held while the key is the test's
};

} // namespace sw::test
