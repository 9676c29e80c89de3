// The tests' platform helper on Windows. The suites run under Wine in CI;
// where Wine lacks a Windows feature the tests need (making symbolic links,
// the read-only attribute of a folder, removing a tree that holds links),
// the helper asks the host system through Wine instead, and says so.
#include "support/testplatform.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "compat/cmdline.h"
#include "os/windows/namedlock.h"
#include "os/paths.h"
#include "os/registry.h"
#include "support/testsupport.h"

namespace sw::test {

namespace {

// Tells Wine by a function that its ntdll.dll exports and that of Windows does not. The answer is
// kept after the first call and steers the helpers below between the Windows API and commands run
// on the host.
bool underWine()
{
    static const bool wine = [] {
        const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
        return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

// Converts in two calls, the first for the length and the second for the text. The length is
// passed explicitly, so no terminator is counted in the result. Empty text returns early because
// the API rejects a length of 0.
std::wstring widen(const std::string& text, UINT codePage)
{
    if (text.empty())
        return {};
    const int n = ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// The host's path for a Windows path, as Wine maps it (UTF-8).
std::string hostPath(const std::string& path)
{
    using Convert = char*(CDECL*)(const wchar_t*);
    // Looked up at run time, as Windows has no such function and a direct reference would keep the
    // program from starting there.
    static const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert)
        throw std::runtime_error("Wine cannot name host paths");
    char* unixName = convert(widen(path, CP_ACP).c_str());
    if (!unixName)
        throw std::runtime_error("no host path for " + path);
    // The caller owns the name Wine returns, so it is copied first and then given back to the
    // process heap.
    std::string result(unixName);
    ::HeapFree(::GetProcessHeap(), 0, unixName);
    return result;
}

// Some calls report failure with null and CreateFile with INVALID_HANDLE_VALUE. unique_ptr itself
// filters out null alone, so the second value has to be tested here.
struct HandleCloser {
    void operator()(HANDLE h) const noexcept
    {
        if (h && h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::string narrow(const std::wstring& text, UINT codePage)
{
    if (text.empty())
        return {};
    const int n = ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string result(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), result.data(), n, nullptr, nullptr);
    return result;
}

// Makes text one literal word for the shell. A quote inside closes the word, adds an escaped quote
// and opens it again, so it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Runs a command of the host system under Wine, which starts a host binary
// like any other program, and returns its exit status. Wine gives no handle
// to wait on for a host process, so the command leaves its status in a file
// that is polled for. Arguments are UTF-8, as Wine names host files.
int runHostScript(const std::string& command);

// Quotes each argument, so spaces, wildcards and dollar signs in a path reach the command
// unchanged. A caller that needs pipes or && uses runHostScript and does its own quoting.
int runOnHost(const std::vector<std::string>& argv)
{
    std::string command;
    for (const std::string& a : argv)
        command += shellQuoted(a) + ' ';
    return runHostScript(command);
}

// Runs a shell command line of the host (UTF-8) and returns its status.
int runHostScript(const std::string& command)
{
    static unsigned counter = 0;
    char base[MAX_PATH + 1];
    const DWORD n = ::GetTempPathA(sizeof base, base);
    char name[64];
    // The process number and the counter keep the marker names of parallel test programs and of
    // successive calls apart.
    std::snprintf(name, sizeof name, "swhost-%lu-%u", ::GetCurrentProcessId(), ++counter);
    const std::string marker = std::string(base, n) + name;
    const std::string hostMarker = hostPath(marker);

    // The braces make $? the status of the command as a whole. The status goes to a .tmp file that
    // is then renamed, so the polling loop cannot find the marker half written.
    std::string script = "{ " + command + "; }; echo $? > " + shellQuoted(hostMarker + ".tmp") + " && mv " + shellQuoted(hostMarker + ".tmp") + ' ' +
              shellQuoted(hostMarker);
    // The script travels inside a double-quoted argument below, and a double quote of its own
    // would end that argument early.
    if (script.find('"') != std::string::npos)
        throw std::logic_error("no double quote in a host command");
    // Uses the wide call because the script is UTF-8 and may hold names that the ANSI code page
    // cannot express.
    std::wstring line = L"\"/bin/sh\" \"-c\" \"" + widen(script, CP_UTF8) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("cannot run a host command");
    if (pi.hThread)
        ::CloseHandle(pi.hThread);
    if (pi.hProcess)
        ::CloseHandle(pi.hProcess);

    // Sleeps 2 ms after each failed try, up to 30,000 times, so a command gets at least about a
    // minute before this throws.
    for (int waited = 0; waited < 60000; waited += 2) {
        HANDLE h = ::CreateFileA(marker.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            // Zeroed and read one byte short, so the text stays terminated for atoi: a file with
            // "0" and a newline gives 0.
            char text[16] = {};
            DWORD got = 0;
            ::ReadFile(h, text, sizeof text - 1, &got, nullptr);
            ::CloseHandle(h);
            ::DeleteFileA(marker.c_str());
            return std::atoi(text);
        }
        ::Sleep(2);
    }
    throw std::runtime_error("a host command did not finish: " + script);
}

// Deletes depth first, as a folder must be empty before it can go. Failures are passed over, and a
// path that cannot be listed still gets the final attempt to remove it.
void removeTreeNative(const std::string& path)
{
    WIN32_FIND_DATAA data;
    HANDLE find = ::FindFirstFileA((path + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = data.cFileName;
            if (name == "." || name == "..")
                continue;
            const std::string child = path + "\\" + name;
            ::SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            // Both flags come from the listing, which was read before the attributes were reset
            // above.
            const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            // A link to a folder is not entered, so what it points to keeps its content.
            if (folder && !link)
                removeTreeNative(child);
            if (folder)
                ::RemoveDirectoryA(child.c_str()); // for a link: the link only
            else
                ::DeleteFileA(child.c_str());
        } while (::FindNextFileA(find, &data));
        ::FindClose(find);
    }
    ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::RemoveDirectoryA(path.c_str());
}

// The final path of an existing entry, links resolved; empty when none.
std::string finalPathOf(const std::string& path)
{
    // Asking for no access is enough to query the name, and FILE_FLAG_BACKUP_SEMANTICS is what
    // allows a folder to be opened at all.
    Handle h(::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE)
        return {};
    char buffer[1024];
    const DWORD n = ::GetFinalPathNameByHandleA(h.get(), buffer, sizeof buffer, FILE_NAME_NORMALIZED);
    // A result as large as the buffer or larger is the size that would be needed, not a name, so
    // it counts as none.
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

// Looks at the folder's listing instead of opening the entry, so a link whose target is missing is
// found too. The path must hold no wildcards.
bool entryExists(const std::string& path)
{
    WIN32_FIND_DATAA data;
    HANDLE find = ::FindFirstFileA(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    ::FindClose(find);
    return true;
}

// ---- the child process that holds a file for LockHolder ------------------------

constexpr const char* kHoldOption = "--sw-test-hold-file";

// A test program started with kHoldOption is the holder: it opens the file,
// reports on its standard output, and waits until it is ended. This runs
// before main, so no test framework starts in the child.
const bool g_holderChecked = [] {
    const std::vector<std::string> args = plat::splitCommandLine(::GetCommandLineA());
    // The four parts are the program, the option, the mode and the file. With another command line
    // the initializer returns false and the program goes on to main as usual.
    if (args.size() != 4 || args[1] != kHoldOption)
        return false;
    const bool exclusive = args[2] == "w";
    // Others may ask for read access alone while this handle is open. In mode "w" they must also
    // share writing, or their open fails with a sharing violation; deleting the file is refused in
    // both modes.
    HANDLE file = ::CreateFileA(args[3].c_str(), exclusive ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const char ok = file != INVALID_HANDLE_VALUE ? '1' : '0';
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), &ok, 1, &written, nullptr);
    ::FlushFileBuffers(::GetStdHandle(STD_OUTPUT_HANDLE));
    // Sleeps with the file open until LockHolder terminates the process. If the open failed, the
    // child exits at once, so it does not run the tests a second time.
    if (ok == '1')
        ::Sleep(INFINITE);
    ::ExitProcess(1);
}();

// Quotes even plain arguments, so an empty one or one with spaces still arrives as one argument.
std::string quoteArgument(const std::string& arg)
{
    if (arg.find('"') != std::string::npos)
        throw std::logic_error("an argument with a double quote cannot be passed on Windows: " + arg);
    return '"' + arg + '"';
}

std::string thisProgram()
{
    std::string path(MAX_PATH, '\0');
    // A result equal to the buffer size means the path was cut off, so the buffer doubles, from
    // 260 to 520 and on, until the path fits with room to spare.
    for (;;) {
        const DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Reads a pipe to its end.
void drain(HANDLE pipe, std::string& sink)
{
    char buffer[4096];
    DWORD n = 0;
    // ReadFile fails once the last write end is closed, which is the normal way out of this loop.
    // It therefore blocks for as long as some process holds a write end open.
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
        sink.append(buffer, n);
}

} // namespace

// Several fields share a code here: isAFolder, notAFile and accessDenied are one, as are
// folderNotFound and notAFolder. A test cannot tell those cases apart by the code.
const OsErrors& osErrors()
{
    static const OsErrors errors{
        .fileNotFound = ERROR_FILE_NOT_FOUND,
        .folderNotFound = ERROR_PATH_NOT_FOUND,
        .notAFolder = ERROR_PATH_NOT_FOUND, // the path cannot go on through a file
        .isAFolder = ERROR_ACCESS_DENIED,   // a folder cannot be opened as a file
        .notAFile = ERROR_ACCESS_DENIED,
        .nameTooLong = ERROR_FILENAME_EXCED_RANGE,
        .heldElsewhere = ERROR_SHARING_VIOLATION,
        .accessDenied = ERROR_ACCESS_DENIED,
        .noSpace = ERROR_DISK_FULL,
        .quota = ERROR_NOT_ENOUGH_QUOTA,
        .ioFailure = ERROR_IO_DEVICE,
        .busy = ERROR_BUSY,
        .readOnlyMedium = ERROR_WRITE_PROTECT,
        .interrupted = 0, // Windows calls are not interrupted by signals
        .notSameDevice = ERROR_NOT_SAME_DEVICE,
        .fileTooLarge = ERROR_FILE_TOO_LARGE,
        // The system's texts; Wine words them its own way.
        .noSpaceReason = underWine() ? "Disk full" : "There is not enough space on the disk",
        .fileNotFoundReason = underWine() ? "File not found" : "The system cannot find the file specified",
    };
    return errors;
}

// On Windows the expected number is the system's own code in each row, so ERROR_DISK_FULL, 112,
// stays 112.
const std::vector<IoCodeRow>& ioCodeRows()
{
    static const std::vector<IoCodeRow> rows{
        {ERROR_FILE_NOT_FOUND, 2},         {ERROR_PATH_NOT_FOUND, 3},    {ERROR_TOO_MANY_OPEN_FILES, 4},
        {ERROR_ACCESS_DENIED, 5},          {ERROR_SHARING_VIOLATION, 32}, {ERROR_DISK_FULL, 112},
        {ERROR_FILENAME_EXCED_RANGE, 206}, {ERROR_IO_DEVICE, 1117},
    };
    return rows;
}

void setLastOsError(int osError) { ::SetLastError(static_cast<DWORD>(osError)); }

std::string makeTempDir()
{
    char base[MAX_PATH + 1];
    const DWORD n = ::GetTempPathA(sizeof base, base);
    // On success n is the length without the terminator; a value above MAX_PATH is the size that
    // would have been needed.
    if (n == 0 || n > MAX_PATH)
        throw std::runtime_error("no temporary folder");
    std::string folder(base, n);
    if (folder.back() != '\\')
        folder += '\\';
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "swtest-%08lx%04x", ::GetCurrentProcessId() ^ ::GetTickCount(),
                      ++counter & 0xFFFFu);
        const std::string path = folder + name;
        // Creating the folder is also the test for a free name, so two programs cannot both take
        // the same one. A name in use leads to the next counter value, while another error ends
        // the loop and throws.
        if (::CreateDirectoryA(path.c_str(), nullptr))
            return path;
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    throw std::runtime_error("cannot make a temporary folder");
}

// If the host's rm fails, the native removal is tried as well.
void removeTree(const std::string& path)
{
    // Wine deletes a link's target instead of the link and cannot remove a
    // link to a folder, so the host removes the tree there.
    if (underWine() && runOnHost({"rm", "-rf", "--", hostPath(path)}) == 0)
        return;
    removeTreeNative(path);
}

// Adds the flag to the attributes already there, so read-only or archive, for example, is kept.
void makeHidden(const std::string& path)
{
    const DWORD attr = ::GetFileAttributesA(path.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES || !::SetFileAttributesA(path.c_str(), attr | FILE_ATTRIBUTE_HIDDEN))
        throw std::runtime_error("cannot hide " + path);
}

void makeReadOnly(const std::string& path)
{
    const DWORD attr = ::GetFileAttributesA(path.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES || !::SetFileAttributesA(path.c_str(), attr | FILE_ATTRIBUTE_READONLY))
        throw std::runtime_error("cannot make read-only " + path);
    // The call above can report success without keeping the attribute, so it is read back before
    // the host is asked.
    if (::GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY)
        return;
    // Wine keeps the attribute of a folder only as the host's write bits.
    if (!underWine() || runOnHost({"chmod", "a-w", "--", hostPath(path)}) != 0)
        throw std::runtime_error("cannot make read-only " + path);
}

// Returns false where Windows does not let this user make links, so the test can skip. Under Wine
// the host makes the link, and a failure there throws.
bool makeSymlink(const std::string& target, const std::string& link, bool targetIsFolder)
{
    std::string native = target;
    std::replace(native.begin(), native.end(), '/', '\\');
    const DWORD flags =
        (targetIsFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    // Wine reports success without making a link, so look for it.
    if (::CreateSymbolicLinkA(link.c_str(), native.c_str(), flags) && entryExists(link))
        return true;
    if (!underWine())
        return false; // not allowed to make links here
    // Drive paths and paths that begin with a slash of either kind count as absolute: C:\a is
    // turned into the host's path, while sub/a stays relative and just changes from the ANSI code
    // page to UTF-8.
    const bool absolute = target.size() > 1 && (target[1] == ':' || target[0] == '\\' || target[0] == '/');
    const std::string hostTarget = absolute ? hostPath(native) : narrow(widen(target, CP_ACP), CP_UTF8);
    if (runOnHost({"ln", "-s", "--", hostTarget, hostPath(link)}) != 0)
        throw std::runtime_error("cannot make the link " + link);
    return true;
}

// Under Wine a link to a file looks like the file itself, so tests must not expect the code under
// test to notice it.
bool fileLinksVisible() { return !underWine(); }

bool isSymlinkTo(const std::string& path, const std::string& target)
{
    if (underWine()) {
        // Wine shows a link to a file as the file, so the host is asked.
        const std::string script = "test -L " + shellQuoted(hostPath(path)) + " && readlink -- " +
                                   shellQuoted(hostPath(path)) + " | grep -qxF -- " +
                                   shellQuoted(narrow(widen(target, CP_ACP), CP_UTF8));
        return runHostScript(script) == 0;
    }
    const DWORD attr = ::GetFileAttributesA(path.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    std::string native = target;
    std::replace(native.begin(), native.end(), '/', '\\');
    // A target without a drive is taken from the folder that holds the link, as the system
    // resolves it.
    const std::string resolved = native.size() > 1 && native[1] == ':' ? native : plat::folderPart(path) + "\\" + native;
    char a[MAX_PATH], b[MAX_PATH];
    // Compares the places both paths lead to, not the link's text. GetLongPathNameA fails for a
    // target that does not exist, so a dangling link gives false and does not pass by comparing
    // two empty strings.
    return ::GetFullPathNameA(resolved.c_str(), MAX_PATH, a, nullptr) &&
           ::GetLongPathNameA(a, b, MAX_PATH) && finalPathOf(path) == finalPathOf(b);
}

// The empty optional tells the test that this case is not available here.
std::optional<std::string> makeFoldersBeyondPathLimit(const std::string& /*folder*/) { return std::nullopt; }

bool makeFifo(const std::string& /*path*/) { return false; }

// makeFifo returns false on Windows, so a test that heeds it does not get here.
FifoReader::FifoReader(const std::string& path) { throw std::logic_error("no FIFOs on Windows: " + path); }

FifoReader::~FifoReader() = default;

std::size_t longestNameIn(const std::string& folder)
{
    // MAX_PATH counts the terminator, and the name needs a separator before it. A folder path of
    // 60 characters leaves 260 - 1 - 60 - 1 = 198 for the name; with a short folder the limit of
    // 255 applies.
    const std::size_t room = MAX_PATH - 1 - folder.size() - 1;
    return std::min<std::size_t>(255, room);
}

namespace {
// The attributes that count as a file's permissions here. Others, such as the folder flag, are
// masked out, so a value read can be compared with one that was set.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
}

std::uint32_t permissionsOf(const std::string& path)
{
    const DWORD attr = ::GetFileAttributesA(path.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES)
        throw std::runtime_error("no attributes for " + path);
    return attr & kKeptAttributes;
}

void setPermissions(const std::string& path, std::uint32_t permissions)
{
    // A file without special attributes reads as 0 through permissionsOf. FILE_ATTRIBUTE_NORMAL is
    // the way to ask for that state, so a value read can be written back.
    if (!::SetFileAttributesA(path.c_str(), permissions ? permissions : FILE_ATTRIBUTE_NORMAL))
        throw std::runtime_error("cannot set the attributes of " + path);
}

// The samples stay within kKeptAttributes, so permissionsOf returns them unchanged after
// setPermissions.
const std::vector<std::uint32_t>& permissionSamples()
{
    static const std::vector<std::uint32_t> samples{
        FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_ARCHIVE,
        FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY};
    return samples;
}

bool writesReadOnlyFiles() { return false; }

bool giveToAnotherOwner(const std::string& /*path*/) { return false; }

bool ownedByAnother(const std::string& /*path*/) { return false; }

// Takes the 8.3 name from the folder's listing. It is empty when the entry does not exist and also
// when the volume keeps no short name for it.
std::string shortName(const std::string& path)
{
    WIN32_FIND_DATAA data;
    HANDLE find = ::FindFirstFileA(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return {};
    ::FindClose(find);
    return data.cAlternateFileName;
}

long openHandleCount()
{
    // The system's handle table, filtered to this process.
    struct Entry {
        USHORT process;
        USHORT creatorBackTraceIndex;
        UCHAR objectType;
        UCHAR attributes;
        USHORT handle;
        PVOID object;
        ACCESS_MASK access;
    };
    struct Table {
        ULONG count;
        // Declared with one element, but count records follow in the buffer, and the loop below
        // indexes through them all.
        Entry entries[1];
    };
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    static const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (!query)
        return -1;
    constexpr ULONG kSystemHandleInformation = 16;
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004L);
    std::vector<char> buffer(1 << 16);
    LONG status;
    ULONG needed = 0;
    // The table's size is not known beforehand and may grow between calls, so the buffer doubles
    // from 65,536 bytes until the table fits.
    while ((status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed)) ==
           kInfoLengthMismatch)
        buffer.resize(buffer.size() * 2);
    if (status != 0)
        return -1;
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    // The table holds process numbers in 16 bits, so ours is cut the same way before comparing:
    // 70000 becomes 4464.
    const auto self = static_cast<USHORT>(::GetCurrentProcessId());
    long n = 0;
    for (ULONG i = 0; i < table->count; ++i)
        n += table->entries[i].process == self;
    return n;
}

// Windows has no fork to run a function in a copy of the process, so this and the similar helpers
// return an empty optional and the test can skip.
std::optional<int> runInChild(const std::function<int()>& /*body*/, int /*seconds*/) { return std::nullopt; }

std::optional<int> runWithFileSizeLimit(std::size_t /*bytes*/, const std::function<int()>& /*body*/)
{
    return std::nullopt;
}

std::optional<std::string> runWithoutRoot(const std::function<std::string()>& /*body*/) { return std::nullopt; }

namespace {
ProcessResult runProcessLine(const std::string& program, std::string line, const ProcessOptions& options);
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options)
{
    // The program's own name comes first, as the child expects to find it there when it splits the
    // line.
    std::string line = quoteArgument(program);
    for (const std::string& a : args)
        line += ' ' + quoteArgument(a);
    return runProcessLine(program, std::move(line), options);
}

// Passes arguments on exactly as written, without quoting, so a test can check how the program
// splits odd spacing and quotes.
ProcessResult runProcessWithCommandLine(const std::string& program, const std::string& arguments)
{
    return runProcessLine(program, quoteArgument(program) + ' ' + arguments, {});
}

namespace {

// The environment block: ours, with the changes applied (names compare
// without case, as Windows does).
std::string environmentBlock(const std::map<std::string, std::optional<std::string>>& changes)
{
    std::vector<std::string> entries;
    if (char* strings = ::GetEnvironmentStringsA()) {
        // The block is a run of terminated strings that ends with an empty one, so each step goes
        // past one string and its terminator.
        for (const char* p = strings; *p; p += std::strlen(p) + 1)
            entries.emplace_back(p);
        ::FreeEnvironmentStringsA(strings);
    }
    for (const auto& [name, value] : changes) {
        // The '=' belongs to the comparison, so a change to PATH leaves PATHEXT alone. The old
        // entry goes in either case, and a new one is added if there is a value.
        const std::string prefix = name + '=';
        std::erase_if(entries, [&](const std::string& old) {
            return _strnicmp(old.c_str(), prefix.c_str(), prefix.size()) == 0;
        });
        if (value)
            entries.push_back(prefix + *value);
    }
    std::string block;
    for (const std::string& e : entries)
        block += e + '\0';
    // One more zero ends the block; CreateProcess reads on until it finds it.
    block += '\0';
    return block;
}

// Starts the child with its outputs on two pipes, reads both on threads of their own and waits for
// the process. The program and the finished command line come separately, and the line is not
// changed here.
ProcessResult runProcessLine(const std::string& program, std::string line, const ProcessOptions& options)
{
    std::string block;
    // Without changes the block stays empty and null is passed below, so the child simply inherits
    // our environment.
    if (!options.env.empty())
        block = environmentBlock(options.env);

    // Makes the pipe ends and the NUL handle inheritable, as the child needs them. The read ends
    // are taken out again below, because they belong to this side alone.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!::CreatePipe(&outRead, &outWrite, &inherit, 0) || !::CreatePipe(&errRead, &errWrite, &inherit, 0))
        throw std::runtime_error("pipe");
    Handle outR(outRead), outW(outWrite), errR(errRead), errW(errWrite);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    Handle input(::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr));

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = input.get();
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                          block.empty() ? nullptr : block.data(), nullptr, &si, &pi))
        throw std::runtime_error("cannot start " + program);
    Handle process(pi.hProcess);
    Handle thread(pi.hThread);
    // As long as this process kept a write end open, the readers would not see the end of the
    // output and the joins below would hang.
    outW.reset(); // the child holds the write ends now
    errW.reset();
    input.reset();

    ProcessResult r;
    // Each pipe has its own thread, so a child that fills one while the other is silent does not
    // block. Both write into r, so they must be joined before it is returned.
    std::thread outReader([&] { drain(outRead, r.out); });
    std::thread errReader([&] { drain(errRead, r.err); });
    const DWORD wait = options.timeoutMs > 0 ? static_cast<DWORD>(options.timeoutMs) : INFINITE;
    // The killed process is waited for as well, since termination is not finished when
    // TerminateProcess returns. Once its write ends are closed, the readers can come to an end.
    if (::WaitForSingleObject(pi.hProcess, wait) == WAIT_TIMEOUT) {
        ::TerminateProcess(pi.hProcess, 1);
        ::WaitForSingleObject(pi.hProcess, INFINITE);
        r.timedOut = true;
    }
    outReader.join();
    errReader.join();
    if (!r.timedOut) {
        DWORD status = 0;
        ::GetExitCodeProcess(pi.hProcess, &status);
        // Codes above the range of int turn negative: a crash with 0xC0000005 is seen as
        // -1073741819.
        r.status = static_cast<int>(status);
    }
    return r;
}

} // namespace

// ---- The registry: the system's ------------------------------------------------

namespace {

// The key in use below HKEY_CURRENT_USER; "" for HKEY_CURRENT_USER itself.
std::string keyInUse()
{
    const std::string key = plat::registryFile();
    const std::string root = "HKEY_CURRENT_USER";
    // The name must begin with the root's: "HKEY_CURRENT_USER\A\B" gives "A\B", with the separator
    // skipped by the + 1.
    return key.size() > root.size() ? key.substr(root.size() + 1) : std::string();
}

// Leaves out the separator when either side is empty, so the root or a key in use can be joined
// with "".
std::string joinKey(const std::string& a, const std::string& b) { return a.empty() ? b : b.empty() ? a : a + "\\" + b; }

std::optional<std::vector<plat::regfile::NamedValue>> readKey(const std::string& path);

// Adds the keys below root to out, a parent before its children, with names relative to root. A
// key that cannot be opened is passed over with what lies below it.
void listKeys(const std::string& root, const std::string& relative, plat::regfile::Contents& out)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, joinKey(root, relative).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    // The names are gathered first and the handle closed before going deeper, so open handles do
    // not pile up with the depth.
    std::vector<std::string> subkeys;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = sizeof name;
        if (::RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        subkeys.emplace_back(name, length);
    }
    ::RegCloseKey(key);
    auto values = readKey(joinKey(root, relative));
    // A key that merely leads to others is left out, while an empty key at the end of a branch is
    // kept with no values. The starting key appears only if it has values of its own.
    if ((values && !values->empty()) || (subkeys.empty() && !relative.empty()))
        out.keys.push_back({relative, values ? *values : std::vector<plat::regfile::NamedValue>{}});
    for (const std::string& sub : subkeys)
        listKeys(root, joinKey(relative, sub), out);
}

void deleteKey(const std::string& path);

} // namespace

plat::regfile::Contents storedRegistry()
{
    plat::regfile::Contents contents;
    listKeys(keyInUse(), "", contents);
    return contents;
}

void clearRegistry()
{
    const std::string root = keyInUse();
    // An empty name would stand for HKEY_CURRENT_USER itself, and the call below would then delete
    // the user's settings.
    if (root.empty())
        throw std::logic_error("only a test's registry is cleared");
    // Everything below the test's key goes; the key itself stays.
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, root.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return; // nothing to clear
    // With a null subkey the call deletes the values and subkeys of the open key but not the key.
    const LONG rc = ::RegDeleteTreeA(key, nullptr);
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        throw std::runtime_error("cannot clear the test's registry key " + root);
}

void blockRegistry(const std::string& /*scratchFolder*/)
{
    const std::string root = keyInUse();
    if (root.empty())
        throw std::logic_error("only a test's registry is blocked");
    // A volatile key in the test's key's place: no lasting key can be made
    // below it. Under the layer's lock, or another test program could remove
    // the shared parent while the key is away.
    plat::NamedLock lock(plat::kTestRegistriesLock);
    // RegCreateKeyExA opens a key that exists and ignores the volatile option, so the lasting key
    // must be gone first.
    deleteKey(root);
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, root.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                          &key, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot make a volatile key");
    ::RegCloseKey(key);
}

void setEnvironment(const std::string& name, const std::optional<std::string>& value)
{
    ::SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

std::optional<std::vector<int>> runInChildrenTogether(int /*count*/, const std::function<int(int)>& /*body*/)
{
    return std::nullopt;
}

// ---- ChildRegistry: the system's registry, saved and put back ----------------

namespace {

// Reads the values of one key, each with its type and raw bytes. An empty optional means the key
// could not be opened, which differs from a key without values.
std::optional<std::vector<plat::regfile::NamedValue>> readKey(const std::string& path)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<plat::regfile::NamedValue> values;
    DWORD maxName = 0, maxData = 0;
    ::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData, nullptr,
                       nullptr);
    std::vector<char> name(maxName + 2);
    std::vector<BYTE> data(maxData + 2);
    for (DWORD i = 0;; ++i) {
        // The call overwrites both lengths with the sizes it found, so they are set to the full
        // buffers again for each value.
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataLength = static_cast<DWORD>(data.size());
        DWORD type = 0;
        if (::RegEnumValueA(key, i, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength) !=
            ERROR_SUCCESS)
            break;
        values.push_back({std::string(name.data(), nameLength),
                          plat::RegValue{type, std::string(reinterpret_cast<const char*>(data.data()), dataLength)}});
    }
    ::RegCloseKey(key);
    return values;
}

// RegDeleteKeyA refuses a key that has subkeys, so the tree goes first. Results are ignored, which
// makes deleting a key that is not there harmless.
void deleteKey(const std::string& path)
{
    ::RegDeleteTreeA(HKEY_CURRENT_USER, path.c_str());
    ::RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str());
}

// Creates the key if needed, with missing keys above it. The data is written at its exact size, so
// values saved by readKey go back byte for byte.
void writeValue(const std::string& path, const std::string& name, const plat::RegValue& value)
{
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                          nullptr, &key, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create the registry key " + path);
    const LONG rc = ::RegSetValueExA(key, name.c_str(), 0, value.type,
                                     reinterpret_cast<const BYTE*>(value.data.data()),
                                     static_cast<DWORD>(value.data.size()));
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        throw std::runtime_error("cannot set the registry value " + name);
}

} // namespace

ChildRegistry::ChildRegistry(const std::string& folder, const std::string& key) : m_folder(folder), m_key(key)
{
    // There is one registry for all test programs running at once.
    m_lock = std::make_shared<plat::NamedLock>("Local\\SplicewrightTestsUserRegistry");
    // Saved under the lock and before the deletion, so another test's values are not taken for the
    // user's. The lock is held for the object's whole life.
    m_saved = readKey(key);
    deleteKey(m_key);
}

// Puts the key back as it was found; if m_saved is empty there was no key, and deleting is all.
// The members go after this body, so the lock is still held during the restore.
ChildRegistry::~ChildRegistry()
{
    deleteKey(m_key);
    if (m_saved) {
        try {
            HKEY key = nullptr; // the key itself, also when it held no values
            if (::RegCreateKeyExA(HKEY_CURRENT_USER, m_key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS)
                ::RegCloseKey(key);
            for (const auto& v : *m_saved)
                writeValue(m_key, v.name, v.value);
        } catch (...) {
            // Nothing more can be done for the user's settings here.
        }
    }
}

void ChildRegistry::put(const std::string& name, const plat::RegValue& value) { writeValue(m_key, name, value); }

// Reads the registry itself at each call, so what a child program wrote since the last one is
// seen.
std::optional<std::vector<plat::regfile::NamedValue>> ChildRegistry::stored() const { return readKey(m_key); }

void ChildRegistry::clear() { deleteKey(m_key); }

// ---- LockHolder: this test program again, holding the file ------------------

LockHolder::LockHolder(const std::string& path, bool exclusive)
{
    (void)g_holderChecked;
    const std::string self = thisProgram();
    // Must match what g_holderChecked looks for, four parts in this order, as the new process
    // otherwise runs the tests.
    std::string line = quoteArgument(self) + ' ' + kHoldOption + ' ' + (exclusive ? "w" : "r") + ' ' +
                       quoteArgument(path);

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readyRead = nullptr, readyWrite = nullptr;
    if (!::CreatePipe(&readyRead, &readyWrite, &inherit, 0))
        throw std::runtime_error("pipe failed");
    Handle readyR(readyRead), readyW(readyWrite);
    ::SetHandleInformation(readyRead, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = readyWrite;
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessA(self.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("cannot start the holder for " + path);
    ::CloseHandle(pi.hThread);
    // With our copy closed, a child that ends without reporting makes the read below fail instead
    // of waiting forever.
    readyW.reset();
    // The process handle is kept, not the process number, as the destructor needs it to end the
    // child and wait for it.
    m_child = reinterpret_cast<std::intptr_t>(pi.hProcess);

    char ok = '0';
    DWORD n = 0;
    // Blocks until the child has tried to open the file, so a test that gets past the constructor
    // can rely on the file being held.
    if (!::ReadFile(readyRead, &ok, 1, &n, nullptr) || n != 1 || ok != '1') {
        ::TerminateProcess(pi.hProcess, 1);
        ::WaitForSingleObject(pi.hProcess, INFINITE);
        ::CloseHandle(pi.hProcess);
        // Marks that no child is left, as its handle is closed.
        m_child = -1;
        throw std::runtime_error("could not hold " + path);
    }
}

// Ending the child closes its file handle. The wait ensures that the file is free again by the
// time the destructor returns.
LockHolder::~LockHolder()
{
    if (m_child != -1) {
        const HANDLE process = reinterpret_cast<HANDLE>(m_child);
        ::TerminateProcess(process, 0);
        ::WaitForSingleObject(process, INFINITE);
        ::CloseHandle(process);
    }
}

FileIdentity fileIdentity(const std::string& path)
{
    Handle file(::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (file.get() == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(file.get(), &info))
        throw std::runtime_error("cannot ask what " + path + " is");
    return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

} // namespace sw::test
