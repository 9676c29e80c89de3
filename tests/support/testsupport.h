// Shared test helpers: a temporary folder removed at the end, file helpers
// that work in bytes, a RunLog that records what a run did, and a child
// process that holds a file lock while a test runs. What differs between
// operating systems is in testplatform.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/runlog.h"

namespace sw::test {

// A fresh folder under the system's temporary folder; removed (with all it
// holds) by the destructor. path() ends without a separator.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    // path() + separator + relative, where '/' in relative stands for the
    // system's separator; creates missing parent folders when writing.
    std::string file(const std::string& relative) const;
    void write(const std::string& relative, const std::string& bytes) const;
    std::string read(const std::string& relative) const;
    void mkdir(const std::string& relative) const;

private:
    std::string m_path;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// `head`, then numbered lines: more bytes than one read takes at once.
std::string largerThanAReadChunk(std::string head);

// Every LF and lone CR made CR LF, a byte at a time, as a run that brings
// pages to CR LF does.
std::string withCrLf(std::string_view bytes);

// Every call of the run, in order, as "clearFilesChanged", "clearLog",
// "changed:<line>", "log:<line>", "message:<text>".
class RecordingView : public RunLog {
public:
    void clearFilesChanged() override;
    void clearLog() override;
    void addFilesChanged(const std::string& line) override;
    void addLog(const std::string& line) override;
    void showMessage(const std::string& text) override;

    std::vector<std::string> events;
    std::vector<std::string> filesChanged; // what the list holds now
    std::vector<std::string> log;
    std::vector<std::string> messages;
};

// A child process that holds a file until the object is destroyed: open
// for writing (exclusive) or for reading (shared), as another program would.
// POSIX: a flock; Windows: a handle that lets others only read. Used to make
// opens fail.
class LockHolder {
public:
    LockHolder(const std::string& path, bool exclusive);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    std::intptr_t m_child = -1; // the process id, or its handle on Windows
};

} // namespace sw::test
