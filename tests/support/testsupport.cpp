#include "testsupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace sw::test {

TempDir::TempDir()
{
    std::string templ = (fs::temp_directory_path() / "swtest-XXXXXX").string();
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Restore search rights that a test may have taken away, then remove.
    for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_path, ec);
}

std::string TempDir::file(const std::string& relative) const { return m_path + "/" + relative; }

void TempDir::write(const std::string& relative, const std::string& bytes) const
{
    fs::path p = file(relative);
    fs::create_directories(p.parent_path());
    writeFile(p.string(), bytes);
}

std::string TempDir::read(const std::string& relative) const { return readFile(file(relative)); }

void TempDir::mkdir(const std::string& relative) const { fs::create_directories(file(relative)); }

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

void RecordingView::clearFilesChanged()
{
    events.push_back("clearFilesChanged");
    filesChanged.clear();
}

void RecordingView::clearLog()
{
    events.push_back("clearLog");
    log.clear();
}

void RecordingView::addFilesChanged(const std::string& line)
{
    events.push_back("changed:" + line);
    filesChanged.push_back(line);
}

void RecordingView::addLog(const std::string& line)
{
    events.push_back("log:" + line);
    log.push_back(line);
}

void RecordingView::showMessage(const std::string& text)
{
    events.push_back("message:" + text);
    messages.push_back(text);
}

LockHolder::LockHolder(const std::string& path, bool exclusive)
{
    int ready[2];
    if (pipe(ready) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(ready[0]);
        int fd = open(path.c_str(), O_RDONLY);
        char ok = (fd >= 0 && flock(fd, exclusive ? LOCK_EX : LOCK_SH) == 0) ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        close(ready[1]);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char ok = '0';
    (void)!::read(ready[0], &ok, 1);
    close(ready[0]);
    m_pid = pid;
    if (ok != '1') {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        throw std::runtime_error("could not lock " + path);
    }
}

LockHolder::~LockHolder()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

} // namespace sw::test
