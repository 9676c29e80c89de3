// The tests' platform helper on POSIX.
#include "support/testplatform.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "compat/cmdline.h"
#include "os/pagelock.h"
#include "os/registry.h"
#include "support/testsupport.h"

// Implements the test helpers with plain POSIX calls: files and rights, child processes, locks and
// the registry. Setup that fails mostly throws, while what a test has to judge comes back as a
// value or an empty optional. Helpers that run a function in a child fork, run the body and leave
// through _exit, so the parent's cleanup never runs twice; the parent then collects the status
// with waitpid. The registry functions follow plat::registryFile(), so that path must be set
// first, whereas ChildRegistry works on a file below its own folder and reaches the child through
// an environment entry.
extern char** environ;

namespace fs = std::filesystem;

namespace sw::test {

const OsErrors& osErrors()
{
    // The initializers must stay in the order in which OsErrors declares its members. A missing
    // file and a missing folder share ENOENT here, so a test cannot tell them apart by number.
    static const OsErrors errors{
        .fileNotFound = ENOENT,
        .folderNotFound = ENOENT,
        .notAFolder = ENOTDIR,
        .isAFolder = EISDIR,
        .notAFile = sw::plat::kPageNotRegular,
        .nameTooLong = ENAMETOOLONG,
        .heldElsewhere = EWOULDBLOCK, // a lock taken without waiting
        .accessDenied = EACCES,
        .noSpace = ENOSPC,
        .quota = EDQUOT,
        .ioFailure = EIO,
        .busy = EBUSY,
        .readOnlyMedium = EROFS,
        .interrupted = EINTR,
        .notSameDevice = EXDEV,
        .fileTooLarge = EFBIG,
        // The C locale's texts, which the tests run in.
        .noSpaceReason = "No space left on device",
        .fileNotFoundReason = "No such file or directory",
    };
    return errors;
}

const std::vector<IoCodeRow>& ioCodeRows()
{
    // Several errno values share one code, for instance EACCES and EROFS both give 5; the last
    // three pass through unchanged.
    static const std::vector<IoCodeRow> rows{
        {ENOENT, 2},
        {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EINVAL, 3},
        {EMFILE, 4}, {ENFILE, 4},
        {EACCES, 5}, {EPERM, 5}, {EROFS, 5}, {EISDIR, 5}, {ETXTBSY, 5}, {EWOULDBLOCK, 5},
        {ENOSPC, 101}, {EDQUOT, 101},
        {EBADF, EBADF}, {ENOLCK, ENOLCK}, {EFBIG, EFBIG},
    };
    return rows;
}

// errno belongs to the calling thread and later library calls may overwrite it, so call this right
// before the code that reads it.
void setLastOsError(int osError) { errno = osError; }

std::string makeTempDir()
{
    // mkdtemp replaces the six X's in place, so it needs a writable buffer, and the same string
    // then holds the path to return.
    std::string templ = (fs::temp_directory_path() / "swtest-XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    return templ;
}

void removeTree(const std::string& path)
{
    std::error_code ec;
    // Restore search rights that a test may have taken away, then remove.
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so without the symlink check a link to a folder would change
        // the rights of its target outside the tree. The rights are added before the iterator
        // steps on, which is when it enters this folder.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path, ec);
}

void makeHidden(const std::string& path)
{
    if (fs::path(path).filename().string().front() != '.')
        throw std::logic_error("on POSIX only a name that begins with '.' is hidden: " + path);
}

void makeReadOnly(const std::string& path)
{
    // Removes only the write bits and keeps the rest: 0644 becomes 0444, 0755 becomes 0555.
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

bool makeSymlink(const std::string& target, const std::string& link, bool /*targetIsFolder*/)
{
    if (::symlink(target.c_str(), link.c_str()) != 0)
        throw std::runtime_error("cannot make the link " + link);
    return true;
}

bool fileLinksVisible() { return true; }

std::optional<std::string> makeFoldersBeyondPathLimit(const std::string& folder)
{
    // Each step is made relative to the one before, as a path this long
    // cannot be opened whole.
    const std::string name(200, 'd');
    std::string path = folder;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // At most two descriptors are open at a time, however deep the tree. Each round adds 201
    // characters: with a PATH_MAX of 4096 and a folder of 20 characters, 20 rounds give 4040 and
    // the 21st gives 4241, which ends the loop.
    while (fd >= 0 && path.size() <= PATH_MAX) {
        // If either call fails, next is -1, which ends the loop and leads to the throw below.
        const int next = ::mkdirat(fd, name.c_str(), 0755) == 0
                             ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        ::close(fd);
        fd = next;
        path += '/' + name;
    }
    if (fd < 0)
        throw std::runtime_error("cannot make the folders under " + folder);
    ::close(fd);
    return path;
}

bool makeFifo(const std::string& path)
{
    if (::mkfifo(path.c_str(), 0644) != 0)
        throw std::runtime_error("cannot make the FIFO " + path);
    return true;
}

bool isSymlinkTo(const std::string& path, const std::string& target)
{
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link counts too. The error code is
    // tested last because read_symlink sets it anew.
    return fs::is_symlink(fs::symlink_status(path, ec)) && fs::read_symlink(path, ec) == target && !ec;
}

// O_NONBLOCK lets the open return at once; without it the call would wait until some writer opened
// the pipe.
FifoReader::FifoReader(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK))
{
    if (m_fd < 0)
        throw std::runtime_error("cannot open the FIFO " + path);
}

FifoReader::~FifoReader() { ::close(m_fd); }

std::string shortName(const std::string& /*path*/) { return {}; }

std::size_t longestNameIn(const std::string& /*folder*/) { return 255; }

std::uint32_t permissionsOf(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + path);
    // The mask drops the file type and keeps the rights with the setuid, setgid and sticky bits:
    // 0100644 gives 0644. lstat reads a link's own mode, whereas chmod in setPermissions follows
    // the link.
    return st.st_mode & 07777;
}

void setPermissions(const std::string& path, std::uint32_t permissions)
{
    if (::chmod(path.c_str(), static_cast<mode_t>(permissions)) != 0)
        throw std::runtime_error("cannot chmod " + path);
}

const std::vector<std::uint32_t>& permissionSamples()
{
    // 0664: group write, which the usual umask takes from a new file.
    static const std::vector<std::uint32_t> samples{0640, 0755, 0600, 0444, 0664};
    return samples;
}

bool writesReadOnlyFiles() { return ::geteuid() == 0; }

namespace {
// Serves as both user and group id; giveToAnotherOwner sets the pair and ownedByAnother compares
// against it.
constexpr uid_t kNobody = 65534;
}

bool giveToAnotherOwner(const std::string& path)
{
    if (::geteuid() != 0)
        return false;
    if (::chown(path.c_str(), kNobody, kNobody) != 0)
        throw std::runtime_error("cannot chown " + path);
    return true;
}

bool ownedByAnother(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_uid == kNobody && st.st_gid == kNobody;
}

long openHandleCount()
{
    std::error_code ec;
    long n = 0;
    // The descriptor that reads this folder is listed as well, so compare two counts with each
    // other instead of relying on one absolute number.
    for (fs::directory_iterator it("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return ec ? -1 : n;
}

std::optional<std::string> runWithoutRoot(const std::function<std::string()>& body)
{
    // Here an exception from body reaches the caller; in the child below it becomes status 5 and
    // then the failure text.
    if (::geteuid() != 0)
        return body();
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        const uid_t nobody = 65534;
        // The groups must go before the user id, because after setuid the process no longer has
        // the right to change them. Status 3 tells the parent that root could not be dropped,
        // which it returns as nothing.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(3);
        int rc = 0;
        try {
            const std::string out = body();
            std::size_t done = 0;
            // A write to a pipe may take only part of the text, so the loop goes on from what is
            // done.
            while (done < out.size()) {
                const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
                if (n <= 0)
                    ::_exit(4);
                done += static_cast<std::size_t>(n);
            }
        } catch (...) {
            rc = 5;
        }
        ::close(fds[1]);
        ::_exit(rc);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    // Read to the end before waiting: a child with more output than the pipe holds would block in
    // write and never exit. The end is seen only because the parent closed its own write end
    // above.
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<child failed, status " + std::to_string(status) + ">"; // never what a test expects
    return out;
}

std::optional<int> runInChild(const std::function<int()>& body, int seconds)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        ::alarm(static_cast<unsigned>(seconds)); // a stall ends the child instead of hanging the test
        int status = 99;
        try {
            status = body();
        } catch (...) {
            status = 98;
        }
        ::_exit(status);
    }
    int status = 0;
    // A child ended by the alarm did not exit normally and gives -1. Otherwise only the low eight
    // bits of the body's result arrive, so 256 would read as 0; 98 means that the body threw.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::optional<int> runWithFileSizeLimit(std::size_t bytes, const std::function<int()>& body)
{
    // The limit and the ignored signal stay in the child and end with it. With SIGXFSZ ignored, a
    // write past the limit fails with EFBIG instead of killing the process.
    return runInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 97;
        return body();
    });
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options)
{
    // Everything the child needs is prepared here: after fork only
    // async-signal-safe calls are made.
    std::map<std::string, std::string> vars;
    // Going through a map leaves one entry per name, so a changed variable replaces the inherited
    // one.
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.env) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : vars)
        envStrings.push_back(name + "=" + value);
    // Pointers are taken only once envStrings is complete: growing the vector moves its strings,
    // and a short string keeps its characters inside the object. The same holds for argv below.
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0)
        throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    // execve returns only when it fails, so status 127 means that the program could not be
    // started.
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ProcessResult r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    // Both streams are watched together; reading one to its end first could leave the child
    // blocked on the other's full pipe.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        int wait = -1;
        if (options.timeoutMs > 0) {
            // Worked out anew each round, so the limit covers the whole run: with 500 ms allowed
            // and output after 300, the next wait lasts at most 200.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ::kill(pid, SIGKILL);
                r.timedOut = true;
                break;
            }
            wait = static_cast<int>(left.count());
        }
        if (::poll(fds, 2, wait) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // poll skips negative descriptors, so a finished stream can stay in the array. POLLHUP
            // must count, as the end of a pipe may be reported without POLLIN.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& f : fds) {
        if (f.fd >= 0)
            ::close(f.fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // After a timeout the status stays -1 and signalled stays false, since the kill was ours. A
    // program ended by another signal gives 128 plus its number, so SIGSEGV (11) gives 139.
    if (!r.timedOut) {
        r.signalled = WIFSIGNALED(status);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return r;
}

// ---- The registry: one file ---------------------------------------------------

namespace {

plat::regfile::Contents readRegistryFile(const std::string& file)
{
    return fileExists(file) ? plat::regfile::parse(readFile(file)) : plat::regfile::Contents{};
}

} // namespace

plat::regfile::Contents storedRegistry() { return readRegistryFile(plat::registryFile()); }

// A missing file is no error for remove, so clearing twice is fine; the folder stays.
void clearRegistry() { fs::remove(plat::registryFile()); }

void blockRegistry(const std::string& scratchFolder)
{
    // A plain file where a folder is needed stops root as well, which permission bits would not.
    writeFile(scratchFolder + "/blocker", "");
    plat::setRegistryFile(scratchFolder + "/blocker/splicewright/registry.reg");
}

void setEnvironment(const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

std::optional<std::vector<int>> runInChildrenTogether(int count, const std::function<int(int)>& body)
{
    // Nothing is ever written to this pipe: the children's reads end when the last write end is
    // closed. Each child must therefore close its inherited copy first, or the read would wait
    // forever.
    int gate[2];
    if (::pipe(gate) != 0)
        throw std::runtime_error("pipe");
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            (void)!::read(gate[0], &c, 1); // all start together when the gate closes
            int status = 1;
            try {
                status = body(i);
            } catch (...) {
                status = 2;
            }
            ::_exit(status);
        }
        // A failed fork is kept as -1 so that statuses[i] still belongs to body(i).
        pids.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    std::vector<int> statuses;
    for (pid_t pid : pids) {
        int status = 0;
        statuses.push_back(pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status)
                                                                                             : -1);
    }
    return statuses;
}

// ---- ChildRegistry: a registry file in a configuration home of its own -------

namespace {

std::string registryFileIn(const std::string& folder) { return folder + "/splicewright/registry.reg"; }

} // namespace

ChildRegistry::ChildRegistry(const std::string& folder, const std::string& key)
    : m_folder(folder), m_key(key), m_env{"XDG_CONFIG_HOME=" + folder}
{
}

ChildRegistry::~ChildRegistry() = default;

void ChildRegistry::put(const std::string& name, const plat::RegValue& value)
{
    const std::string file = registryFileIn(m_folder);
    // The whole file is read, changed and written back, which keeps its other keys. No lock is
    // taken, so call this while no child uses the registry.
    plat::regfile::Contents contents = readRegistryFile(file);
    contents.findOrAddKey(m_key).setValue(name, value);
    fs::create_directories(fs::path(file).parent_path());
    writeFile(file, plat::regfile::format(contents));
}

std::optional<std::vector<plat::regfile::NamedValue>> ChildRegistry::stored() const
{
    const plat::regfile::Contents contents = readRegistryFile(registryFileIn(m_folder));
    const plat::regfile::Key* key = contents.findKey(m_key);
    // A missing key gives nothing, while a key without values gives an empty list.
    if (!key)
        return std::nullopt;
    return key->values;
}

// Removes the whole file, so any other keys a child stored go too.
void ChildRegistry::clear() { fs::remove(registryFileIn(m_folder)); }

ProcessResult runProcessWithCommandLine(const std::string& program, const std::string& arguments)
{
    return runProcess(program, plat::splitCommandLine(arguments));
}

// ---- LockHolder: a child process holding a flock ----------------------------

LockHolder::LockHolder(const std::string& path, bool exclusive)
{
    // The child reports through this pipe, so the constructor returns only once the lock is held.
    // flock waits here for as long as another holder conflicts.
    int ready[2];
    if (::pipe(ready) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(ready[0]);
        const int fd = ::open(path.c_str(), O_RDONLY);
        char ok = (fd >= 0 && ::flock(fd, exclusive ? LOCK_EX : LOCK_SH) == 0) ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        ::close(ready[1]);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    // Stays '0' if the child dies before it writes, which then counts as a failure.
    char ok = '0';
    (void)!::read(ready[0], &ok, 1);
    ::close(ready[0]);
    m_child = pid;
    // The destructor does not run for a constructor that throws, so the child is ended and
    // collected here.
    if (ok != '1') {
        ::kill(m_child, SIGKILL);
        ::waitpid(m_child, nullptr, 0);
        throw std::runtime_error("could not lock " + path);
    }
}

LockHolder::~LockHolder()
{
    // The kernel drops the lock as the killed child's descriptor closes; waiting makes sure that
    // has happened before the destructor returns.
    if (m_child > 0) {
        ::kill(m_child, SIGKILL);
        ::waitpid(m_child, nullptr, 0);
    }
}


ExecLists::ExecLists(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env)
    : m_args{program}, m_env(env)
{
    m_args.insert(m_args.end(), args.begin(), args.end());
    // The inherited entries come after the added ones and duplicates stay, so a lookup that takes
    // the first match finds the test's value.
    for (char** e = environ; *e; ++e)
        m_env.emplace_back(*e);
    // Both string lists are complete by now and must not change again, as the pointers lead into
    // them and hold only while this object lives.
    for (std::string& a : m_args)
        m_argv.push_back(a.data());
    m_argv.push_back(nullptr);
    for (std::string& e : m_env)
        m_envp.push_back(e.data());
    m_envp.push_back(nullptr);
}

FileIdentity fileIdentity(const std::string& path)
{
    struct stat st {};
    // stat follows links, so a link and its target have the same identity.
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + path);
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace sw::test
