/*
 * Gathers the pages a preview run would change, each with its diff, and words them for the window.
 * PreviewLog passes what the run reports first into the JobPreview, then on to the view it wraps.
 * The job's thread adds pages while the window may read them, so the lists are touched only under
 * the mutex.
 */
#include "form/preview.h"

#include "core/numbertext.h"
#include "engine/unidiff.h"

namespace sw {

std::string previewPageName(const std::string& startDir, const std::string& path)
{
    // A start of "/www" turns "/www/a/b.htm" into "a/b.htm"; a path outside it loses only its
    // leading separators.
    std::string name = path.starts_with(startDir) ? path.substr(startDir.size()) : path;
    while (!name.empty() && (name.front() == '/' || name.front() == '\\'))
        name.erase(0, 1);
    return name;
}

std::string previewHeading(std::size_t pages)
{
    return groupedNumber(pages) + (pages == 1 ? " file" : " files") +
           " would change. GO writes exactly these; a file changed meanwhile is left alone.";
}

void JobPreview::keep(const std::string& path, std::string diff)
{
    const std::lock_guard lock(m_mutex);
    // Seen again under another mask: the same page with the same bytes.
    if (m_diffs.contains(path))
        return;
    m_pages.push_back(path);
    // A diff over the remaining budget gives way to a short uncounted note, so the page stays
    // listed and a later, smaller diff can still fit.
    if (m_diffBytes + diff.size() > kMaxKeptDiffBytes)
        diff = kDiffNotKept;
    else
        m_diffBytes += diff.size();
    m_diffs.emplace(path, std::move(diff));
}

void JobPreview::pageWouldChange(const std::string& path, std::string_view before, std::string_view after)
{
    {
        // Released before the diff is made, so readers needn't wait; keep locks and checks again.
        const std::lock_guard lock(m_mutex);
        if (m_diffs.contains(path))
            return;
    }
    keep(path, pageDiff(m_job.startDir, path, before, after));
}

void JobPreview::largePageWouldChange(const std::string& path) { keep(path, largePageDiff(m_job.startDir, path)); }

std::vector<std::string> JobPreview::pages() const
{
    const std::lock_guard lock(m_mutex);
    return m_pages;
}

std::string JobPreview::diff(const std::string& path) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_diffs.find(path);
    return it == m_diffs.end() ? std::string() : it->second;
}

void PreviewLog::clearFilesChanged()
{
    // Without this, lines listed before the clearing would be held back afterwards.
    m_listed.clear();
    m_view.clearFilesChanged();
}

void PreviewLog::addFilesChanged(const std::string& line)
{
    if (m_listed.insert(line).second)
        m_view.addFilesChanged(line);
}

void PreviewLog::pageWouldChange(const std::string& path, std::string_view before, std::string_view after)
{
    m_preview.pageWouldChange(path, before, after);
    m_view.pageWouldChange(path, before, after);
}

void PreviewLog::largePageWouldChange(const std::string& path)
{
    m_preview.largePageWouldChange(path);
    m_view.largePageWouldChange(path);
}

} // namespace sw
