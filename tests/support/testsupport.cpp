#include "support/testsupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/testplatform.h"

namespace fs = std::filesystem;

namespace sw::test {

int ioCodeFor(int osError)
{
    // The first matching row wins; a number without a row comes back unchanged.
    for (const IoCodeRow& row : ioCodeRows())
        if (row.osError == osError)
            return row.code;
    return osError;
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env)
{
    ProcessOptions options;
    for (const std::string& e : env) {
        const auto eq = e.find('=');
        // Splits at the first '=' only: "A=b=c" sets A to "b=c", while "A" alone sets it to an
        // empty string.
        options.env[e.substr(0, eq)] = eq == std::string::npos ? std::string() : e.substr(eq + 1);
    }
    return runProcess(program, args, options);
}

TempDir::TempDir() : m_path(makeTempDir()) {}

TempDir::~TempDir() { removeTree(m_path); }

std::string TempDir::file(const std::string& relative) const
{
    std::string native = relative;
    std::replace(native.begin(), native.end(), '/', kSep);
    return m_path + kSep + native;
}

void TempDir::write(const std::string& relative, const std::string& bytes) const
{
    // The name stays in bytes: on Windows a path object would give it back
    // in another encoding.
    const std::string path = file(relative);
    // file() puts a separator after m_path, so rfind finds one even for a plain name, and the
    // parent is then m_path itself.
    fs::create_directories(fs::path(path.substr(0, path.rfind(kSep))));
    writeFile(path, bytes);
}

std::string TempDir::read(const std::string& relative) const { return readFile(file(relative)); }

void TempDir::mkdir(const std::string& relative) const { fs::create_directories(file(relative)); }

void writeFile(const std::string& path, const std::string& bytes)
{
    // Binary mode stops Windows from turning "\n" into "\r\n".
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
    // Stream buffer iterators skip no whitespace; an empty file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string largerThanAReadChunk(std::string head)
{
    // Adds 208,890 bytes: 6 fixed ones per line plus 88,890 digits.
    for (int i = 0; i < 20000; ++i)
        head += "line " + std::to_string(i) + "\n";
    return head;
}

std::string withCrLf(std::string_view bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            out += "\r\n";
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            out += bytes[i];
        }
    }
    return out;
}

bool fileExists(const std::string& path)
{
    std::error_code ec;
    // Links are not followed, so a dangling link counts as existing.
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

} // namespace sw::test
