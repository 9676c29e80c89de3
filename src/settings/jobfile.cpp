/*
 * Turns a job file into a checked Job. loadJobFile reads the bytes under a size limit, parses them
 * as TOML, and lets a Reader fetch each value with its type checked, joining relative paths to the
 * job file's folder. The first problem found throws a JobFileError, so a caller gets a complete
 * Job or none. findJobFile is separate: it climbs from a folder towards the root looking for the
 * default name and only checks that the name exists, leaving the reading to loadJobFile.
 */
#include "settings/jobfile.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

// The parser is used header-only, so that the Windows build needs no
// library of its own; its wide-character conveniences are not wanted.
#define TOML_HEADER_ONLY 1
// Both macros must be defined before the include, since the library's header reads them while it
// is being compiled.
#define TOML_ENABLE_WINDOWS_COMPAT 0
#include <toml++/toml.h>

#include "core/pathsyntax.h"
#include "os/oserror.h"
#include "os/paths.h"
#include "os/sharedread.h"

namespace sw {

namespace {

std::string located(const std::string& file, int line, const std::string& message)
{
    std::string text = file;
    // TOML lines are counted from 1, which leaves 0 free for "no particular line".
    if (line > 0)
        text.append(":").append(std::to_string(line));
    return text.append(": ").append(message);
}

// 'key', as the messages name a key.
std::string quoted(std::string_view key) { return std::string("'").append(key).append("'"); }

} // namespace

// The base class is built before the members, so located() still sees the whole file name and
// message; the moves that empty the parameters come after it.
JobFileError::JobFileError(std::string file, int line, std::string message)
    : AppError(located(file, line, message)), m_file(std::move(file)), m_line(line), m_message(std::move(message))
{
}

namespace {

// A job file is a few lines; a larger one is a mistake (a page named
// instead of the job file), not a job.
constexpr std::size_t kMaxJobFileSize = 1 << 20;

bool isAbsolute(std::string_view path)
{
#ifdef _WIN32
    // A drive letter is enough: "C:menu.htm" is left unjoined, just like "\menu.htm", because a
    // folder put in front of a drive gives no usable path.
    return (!path.empty() && (path[0] == '\\' || path[0] == '/')) || (path.size() >= 2 && path[1] == ':');
#else
    return !path.empty() && path[0] == '/';
#endif
}

bool endsWithSeparator(std::string_view path)
{
#ifdef _WIN32
    // The colon counts too: "C:" joined with "x" must become "C:x", in the drive's current folder,
    // and not "C:\x", in its root.
    return !path.empty() && (path.back() == '\\' || path.back() == '/' || path.back() == ':');
#else
    return !path.empty() && path.back() == '/';
#endif
}

// `relative` as seen from `folder` ("" for the current folder). A job file
// kept in a repository is written with '/', which Windows takes as its own
// separator; the path gets the system's own, as the finder's paths have.
std::string resolve(const std::string& folder, std::string relative)
{
#ifdef _WIN32
    std::replace(relative.begin(), relative.end(), '/', '\\');
#endif
    if (folder.empty() || isAbsolute(relative))
        return relative;
    // Only a lone "." is folded into the folder. Other forms are joined as written: "site" and
    // "../menu.htm" give "site/../menu.htm".
    if (relative == ".")
        return folder;
    if (endsWithSeparator(folder))
        return folder + relative;
    return folder + plat::kPathSeparator + relative;
}

int lineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

// Typed access to the parsed tables, with every complaint carrying the file's name. The readers
// share one convention: a missing key is an empty optional, for the caller to judge, while a key
// of the wrong type throws at the line of the offending node.
class Reader {
public:
    explicit Reader(std::string file) : m_file(std::move(file)) {}

    [[noreturn]] void fail(int line, const std::string& message) const { throw JobFileError(m_file, line, message); }

    // The first key, in the file's order, that is not one of `known`.
    void rejectUnknownKeys(const toml::table& table, std::initializer_list<std::string_view> known,
                           std::string_view where) const
    {
        const toml::key* first = nullptr;
        for (auto&& [key, value] : table) {
            if (std::find(known.begin(), known.end(), key.str()) != known.end())
                continue;
            if (!first || key.source().begin.line < first->source().begin.line)
                first = &key;
        }
        if (first)
            fail(static_cast<int>(first->source().begin.line), "unknown key " + quoted(first->str()) + std::string(where));
    }

    // An empty text is returned like any other; requiredText and loadJobFile reject it where it
    // makes no sense.
    std::optional<std::string> text(const toml::table& table, std::string_view key) const
    {
        const toml::node* node = table.get(key);
        if (!node)
            return std::nullopt;
        const toml::value<std::string>* value = node->as_string();
        if (!value)
            fail(lineOf(*node), quoted(key) + " must be a text in quotes");
        return value->get();
    }

    // A missing key has no position of its own, so that message points at the block's line; an
    // empty value is reported at the value itself.
    std::string requiredText(const toml::table& table, std::string_view key, int blockLine) const
    {
        std::optional<std::string> value = text(table, key);
        if (!value)
            fail(blockLine, "[[block]] has no " + quoted(key));
        if (value->empty())
            fail(lineOf(*table.get(key)), quoted(key) + " is empty");
        return *value;
    }

    // A list of non-empty texts; nothing when the key is missing.
    std::optional<std::vector<std::string>> texts(const toml::table& table, std::string_view key) const
    {
        const toml::node* node = table.get(key);
        if (!node)
            return std::nullopt;
        const toml::array* array = node->as_array();
        const std::string mustBe = quoted(key) + " must be a list of texts in quotes";
        if (!array)
            fail(lineOf(*node), mustBe);
        // An empty list comes back as an empty vector, not as nothing, which lets loadJobFile tell
        // a missing 'masks' from an empty one.
        std::vector<std::string> result;
        for (const toml::node& element : *array) {
            const toml::value<std::string>* value = element.as_string();
            if (!value)
                fail(lineOf(element), mustBe);
            if (value->get().empty())
                fail(lineOf(element), "an empty text in " + quoted(key));
            result.push_back(value->get());
        }
        return result;
    }

private:
    std::string m_file;
};

std::string readJobFile(const std::string& path)
{
    plat::SharedRead file;
    if (const int err = file.open(path))
        throw JobFileError(path, 0, plat::osErrorText(err));
    std::string bytes;
    bool tooLarge = false;
    // Exceeding the limit is reported through the flag, apart from the system error, and so needs
    // its own check below.
    if (const int err = file.readAll(bytes, kMaxJobFileSize, tooLarge))
        throw JobFileError(path, 0, plat::osErrorText(err));
    // 1 << 20 bytes shifted back by 20 shows as "1 MiB", so the message follows the constant as
    // long as that is a whole number of MiB.
    if (tooLarge)
        throw JobFileError(path, 0, "larger than " + std::to_string(kMaxJobFileSize >> 20) + " MiB: not a job file");
    return bytes;
}

} // namespace

Job loadJobFile(const std::string& path)
{
    const std::string bytes = readJobFile(path);
    toml::table root;
    try {
        root = toml::parse(bytes, std::string_view(path));
    } catch (const toml::parse_error& e) {
        // The parser's exception is converted here so that callers have one error type to catch
        // for a bad job file.
        throw JobFileError(path, static_cast<int>(e.source().begin.line), std::string(e.description()));
    }

    const Reader reader(path);
    // Checked before any value is read: a misspelt optional key, such as "excludes", would
    // otherwise be ignored and the job would run with the default.
    reader.rejectUnknownKeys(root, {"start-dir", "exclude", "line-ends", "block"}, "");
    const std::string folder = plat::folderPart(path);

    Job job;
    job.source = path;
    if (const std::optional<std::string> startDir = reader.text(root, "start-dir")) {
        if (startDir->empty())
            reader.fail(lineOf(*root.get("start-dir")), "'start-dir' is empty");
        job.startDir = resolve(folder, *startDir);
    } else {
        // A job file given without a folder lies in the current one, which a start folder has to
        // spell as ".".
        job.startDir = folder.empty() ? std::string(".") : folder;
    }
    job.excludes = reader.texts(root, "exclude").value_or(std::vector<std::string>{});
    if (const std::optional<std::string> lineEnds = reader.text(root, "line-ends")) {
        if (*lineEnds == "keep")
            job.lineEnds = LineEnds::Keep;
        else if (*lineEnds == "crlf")
            job.lineEnds = LineEnds::CrLf;
        else
            reader.fail(lineOf(*root.get("line-ends")), "'line-ends' must be \"keep\" or \"crlf\"");
    }

    const toml::node* blocks = root.get("block");
    if (!blocks)
        throw JobFileError(path, 0, "no [[block]]: the job has nothing to insert");
    // Past this check the node is an array holding only tables, so the loop can dereference
    // as_array() and as_table() without testing for null.
    if (!blocks->is_array_of_tables())
        reader.fail(lineOf(*blocks), "'block' must be tables written [[block]]");
    for (const toml::node& node : *blocks->as_array()) {
        const toml::table& table = *node.as_table();
        JobBlock block;
        block.line = lineOf(table);
        reader.rejectUnknownKeys(table, {"insert", "start", "end", "masks", "exclude"}, " in [[block]]");
        // The insert file is the only path in a block that is resolved; markers, masks and
        // excludes are passed on exactly as written.
        block.insertFile = resolve(folder, reader.requiredText(table, "insert", block.line));
        block.startMarker = reader.requiredText(table, "start", block.line);
        block.endMarker = reader.requiredText(table, "end", block.line);
        std::optional<std::vector<std::string>> masks = reader.texts(table, "masks");
        if (!masks)
            reader.fail(block.line, "[[block]] has no 'masks'");
        if (masks->empty())
            reader.fail(lineOf(*table.get("masks")), "'masks' is empty");
        block.masks = std::move(*masks);
        block.excludes = reader.texts(table, "exclude").value_or(std::vector<std::string>{});
        job.blocks.push_back(std::move(block));
    }
    return job;
}

std::optional<std::string> findJobFile(const std::string& fromFolder)
{
    std::string folder = fromFolder;
    while (!folder.empty()) {
        const std::string candidate = resolve(folder, kJobFileName);
        // A folder with this name does not end the search. A file does, even one that cannot be
        // read: that shows up as an error in loadJobFile and never as a silent switch to a
        // parent's job.
        if (plat::nameExists(candidate) && !plat::directoryExists(candidate))
            return candidate;
        const std::string parent = plat::folderPart(folder);
        // The root may be its own parent; without this test the loop would never end there.
        if (parent == folder)
            break; // the root
        folder = parent;
    }
    return std::nullopt;
}

} // namespace sw
