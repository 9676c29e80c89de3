/*
 * Settles the lines held for a batch and feeds lines to the view under one mutex. A held page line
 * carries an index into the results, so pages must be added in the order the results come in. The
 * list form of show keeps the mutex for the whole list, so lines from other threads cannot fall
 * between.
 */
#include "engine/orderedlog.h"

#include "engine/splice.h"

namespace sw {

void HeldLines::add(LogLine line) { m_lines.push_back(Held{std::move(line)}); }

// The path is stored twice: text is what Files changed shows, path is what settle reuses for a
// retry or problem line. Page A, a plain line, then page B get the indexes 0, kNoPage and 1.
void HeldLines::addPage(const std::string& path)
{
    m_lines.push_back(Held{LogLine{LogLine::Kind::FilesChanged, {path, path, {}, false}}, m_pages++});
}

std::vector<LogLine> HeldLines::settle(std::span<const PageResult> results, std::span<const UnsyncedFolder> folders,
                                       std::uint64_t& failed)
{
    std::vector<LogLine> lines;
    lines.reserve(m_lines.size() + 2 * folders.size());
    for (Held& held : m_lines) {
        if (held.page == kNoPage) {
            lines.push_back(std::move(held.line));
            continue;
        }
        const PageResult& result = results[held.page];
        std::string& path = held.line.problem.path;
        // Tested before the problem, so a page to be tried again is logged without counting as
        // failed.
        if (result.retried) {
            lines.push_back(LogLine{LogLine::Kind::Log, {std::move(path), kLogPageRetried, {}, false}});
            continue;
        }
        if (!result.problem.empty()) {
            ++failed;
            lines.push_back(LogLine{LogLine::Kind::Problem, {std::move(path), result.problem, result.reason, false}});
            continue;
        }
        const bool late = result.lateChangeLost;
        // After this move `path` refers to a moved-from string, so the late-change line copies the
        // path from lines.back().
        lines.push_back(std::move(held.line));
        if (late)
            lines.push_back(LogLine{LogLine::Kind::Problem, {lines.back().problem.path, kLogLateChangeLost, {}, false}});
    }
    for (const UnsyncedFolder& f : folders) {
        lines.push_back(LogLine{LogLine::Kind::Log, {{}, f.folder, {}, false}});
        lines.push_back(LogLine{LogLine::Kind::Problem, {f.folder, folderNotSyncedLine(f.reason), f.reason, false}});
    }
    m_lines.clear();
    // Page numbers restart at 0 because the next batch brings its own results.
    m_pages = 0;
    return lines;
}

void OrderedLog::show(const LogLine& line)
{
    std::lock_guard lock(m_mutex);
    showLocked(line);
}

void OrderedLog::show(std::span<const LogLine> lines)
{
    std::lock_guard lock(m_mutex);
    for (const LogLine& line : lines)
        showLocked(line);
    m_target.batchShown();
}

void OrderedLog::progress(const RunSummary& soFar)
{
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (lock)
        m_target.progress(soFar);
}

// The caller holds m_mutex.
void OrderedLog::showLocked(const LogLine& line)
{
    switch (line.kind) {
    case LogLine::Kind::ClearFilesChanged:
        m_target.clearFilesChanged();
        break;
    case LogLine::Kind::ClearLog:
        m_target.clearLog();
        break;
    case LogLine::Kind::FilesChanged:
        m_target.addFilesChanged(line.problem.text);
        break;
    case LogLine::Kind::Log:
        m_target.addLog(line.problem.text);
        break;
    case LogLine::Kind::Problem:
        m_target.problem(line.problem);
        break;
    }
}

} // namespace sw
