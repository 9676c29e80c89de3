// Writes a reproducible test site for the benchmark: the same seed gives the
// same bytes on every machine and standard library, so the random numbers
// come from std::mt19937_64 (fully specified) through our own range code
// (the std distributions differ between libraries).
//
// Two shapes:
//   pages (default): N pages (.html, .htm, .php; 1 KB to 64 KB; five folder
//     levels; LF or CR LF; 10 % without markers, 2 % with the start marker
//     only), N other files that no page mask matches (.css, .js, .png), and
//     an insert file of about 2 KB.
//   big: one page of the given size in MiB with the markers near its middle,
//     and the same insert file.
//
// Layout under OUTDIR: site/ (the tree), insert.txt, and summary.txt with the
// counts the benchmark checks against.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// addMenu writes both markers exactly as spelled here; a benchmark run has to be given the same
// text to find them.
constexpr std::string_view kStartMarker = "<!--mymenu start-->";
constexpr std::string_view kEndMarker = "<!--mymenu end-->";

// Source of all randomness in the site. Every draw advances the one engine, so the output depends
// on the number and order of calls as well as on the seed.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : m_engine(seed) {}

    // Uniform in [0, n), without modulo bias.
    std::uint64_t below(std::uint64_t n)
    {
        // The limit is a multiple of n, and draws at or above it are thrown away, so each
        // remainder is equally likely. For n = 10 the largest 64-bit value ends in 5, so the limit
        // ends in 0 and the top six values are redrawn. n must not be 0.
        const std::uint64_t limit = UINT64_MAX - UINT64_MAX % n;
        std::uint64_t r;
        do {
            r = m_engine();
        } while (r >= limit);
        return r % n;
    }
    // Both ends are included: between(3, 12) is 3 + below(10), which gives 3 to 12. lo must not
    // exceed hi.
    std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + below(hi - lo + 1); }
    // True with probability per / 1000.
    bool chance(unsigned perMille) { return below(1000) < perMille; }
    std::uint64_t raw() { return m_engine(); }

private:
    std::mt19937_64 m_engine;
};

// Words are picked by index, so adding, removing or reordering entries changes the generated text
// for every seed.
const char* const kWords[] = {
    "menu", "site", "page", "garden", "river", "north", "lantern", "copper", "meadow",
    "station", "harbour", "winter", "orchard", "signal", "paper", "window", "market",
    "bridge", "festival", "library", "engine", "pattern", "voyage", "quiet", "silver",
    "the", "and", "of", "to", "in", "with", "for", "on", "at", "by", "from", "under",
    "lorem", "ipsum", "dolor", "amet", "news", "archive", "contact", "about", "order",
};
constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// Appends words until at least targetLength characters have been added. The last word is not cut,
// so the result can run over by up to 8: at one short of the target, a space and "festival" add 9.
// A target of 0 adds nothing and draws nothing.
void appendWords(Rng& rng, std::string& out, std::size_t targetLength)
{
    const std::size_t start = out.size();
    while (out.size() - start < targetLength) {
        // Compares with start, not with 0, so that text already in out, such as an opening tag,
        // gets no space after it.
        if (out.size() != start)
            out += ' ';
        out += kWords[rng.below(kWordCount)];
    }
}

// Creates or overwrites a whole file in binary mode, so line breaks reach the disk as given. Any
// failure throws and ends up in main's handler.
void writeFile(const fs::path& path, std::string_view bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed after a short write too. Its result counts
    // because buffered bytes may reach the disk only then.
    if (std::fclose(f) != 0 || !ok)
        throw std::runtime_error("cannot write " + path.string());
}

// Builds text line by line with the chosen line break.
class Lines {
public:
    explicit Lines(bool crlf) : m_break(crlf ? "\r\n" : "\n") {}
    void add(std::string_view line)
    {
        m_text += line;
        m_text += m_break;
    }
    // Hands out a mutable reference so that makePage can move the text out instead of copying it.
    std::string& text() { return m_text; }
    std::size_t size() const { return m_text.size(); }

private:
    // Refers to a string literal, which lives as long as the program, so the view cannot dangle.
    std::string_view m_break;
    std::string m_text;
};

enum class Markers { both, none, startOnly };

// Adds the block that a splice would replace. For Markers::none it returns before drawing
// anything, so the marker kind also affects all later random values.
void addMenu(Rng& rng, Lines& lines, Markers markers)
{
    if (markers == Markers::none)
        return;
    // Most sites put the markers on lines of their own; some put the start
    // marker behind an opening tag.
    if (rng.chance(200))
        lines.add(std::string("<div id=\"nav\">") + std::string(kStartMarker));
    else
        lines.add(kStartMarker);
    const auto items = rng.between(3, 12);
    for (std::uint64_t i = 0; i < items; ++i) {
        std::string item = "  <li><a href=\"/old/" + std::to_string(i) + ".html\">";
        appendWords(rng, item, rng.between(4, 20));
        item += "</a></li>";
        lines.add(item);
    }
    // The substitute comment does not contain the end marker, so a search for the pair fails on a
    // start-only page.
    if (markers == Markers::both)
        lines.add(kEndMarker);
    else
        lines.add("<!-- end of menu -->");
}

// Counts what was generated, for summary.txt. Each page falls under exactly one of both, none and
// startOnly, so these add up to pages; folders includes the root of the site.
struct PageStats {
    std::uint64_t pages = 0, both = 0, none = 0, startOnly = 0, crlf = 0, noFinalBreak = 0;
    std::uint64_t pageBytes = 0, others = 0, otherBytes = 0, folders = 0;
};

// Builds one page of roughly targetSize bytes. If the head and menu already fill that size, no
// paragraph is added and the page comes out larger; the last paragraph can also run slightly over.
std::string makePage(Rng& rng, std::uint64_t number, bool php, Markers markers, bool crlf,
                     std::size_t targetSize, bool finalBreak)
{
    Lines lines(crlf);
    if (php)
        lines.add("<?php include 'config.php'; $title = 'Page " + std::to_string(number) + "'; ?>");
    lines.add("<!DOCTYPE html>");
    lines.add("<html lang=\"en\">");
    lines.add("<head>");
    lines.add("<meta charset=\"utf-8\">");
    lines.add("<title>Page " + std::to_string(number) + "</title>");
    lines.add("<link rel=\"stylesheet\" href=\"/css/site.css\">");
    lines.add("</head>");
    lines.add("<body>");
    addMenu(rng, lines, markers);
    lines.add("<main>");
    const std::string_view closing = "</main>\n</body>\n</html>";
    // closing has 23 characters with single-character breaks. Written with CR LF at all three line
    // ends it takes 27, hence the 4. The test also keeps the subtraction for room below from
    // wrapping around.
    while (lines.size() + closing.size() + 4 < targetSize) {
        std::string line = "<p>";
        const std::size_t room = targetSize - lines.size() - closing.size();
        appendWords(rng, line, std::min<std::size_t>(rng.between(30, 110), room));
        line += "</p>";
        lines.add(line);
    }
    lines.add("</main>");
    lines.add("</body>");
    // The last line is added outside Lines because its break is optional. lines must not be used
    // after the move.
    std::string text = std::move(lines.text());
    text += "</html>";
    if (finalBreak)
        text += crlf ? "\r\n" : "\n";
    return text;
}

std::string makeInsert()
{
    // About 2 KB of menu with CR LF breaks, so that a CR LF page spliced by
    // either contender comes out byte for byte the same.
    std::string text = "<ul class=\"menu\">\r\n";
    // A fixed seed of its own keeps the insert file the same whatever --seed says.
    Rng rng(7);
    for (int i = 0; text.size() < 1950; ++i) {
        std::string item = "  <li><a href=\"/section" + std::to_string(i) + "/index.html\">";
        appendWords(rng, item, 20);
        item += "</a></li>\r\n";
        text += item;
    }
    text += "</ul>\r\n";
    return text;
}

// Makes filler for a file that is not a page. The png branch adds single bytes and so ends exactly
// at size; css and js grow by whole lines and can run over.
std::string makeOther(Rng& rng, const std::string& ext, std::size_t size)
{
    std::string text;
    text.reserve(size);
    if (ext == "png") {
        text = "\x89PNG\r\n\x1a\n";
        while (text.size() < size)
            text += static_cast<char>(rng.below(256));
        return text;
    }
    while (text.size() < size) {
        std::string line = ext == "css" ? ".c" + std::to_string(rng.below(1000)) + " { margin: 0; } /* "
                                        : "var v" + std::to_string(rng.below(1000)) + " = \"";
        appendWords(rng, line, 40);
        // Closes the comment or string that the start of the line opened.
        line += ext == "css" ? " */\n" : "\";\n";
        text += line;
    }
    return text;
}

void writeSummary(const fs::path& out, const PageStats& s, std::uint64_t seed)
{
    std::string text;
    // One key=value pair per line. The key names are what a reader of the summary looks up, so
    // renaming one breaks that reader.
    auto put = [&](const char* key, std::uint64_t value) {
        text += key;
        text += '=';
        text += std::to_string(value);
        text += '\n';
    };
    put("seed", seed);
    put("pages", s.pages);
    put("pages_both_markers", s.both);
    put("pages_no_markers", s.none);
    put("pages_start_only", s.startOnly);
    put("pages_crlf", s.crlf);
    put("pages_no_final_break", s.noFinalBreak);
    put("page_bytes", s.pageBytes);
    put("other_files", s.others);
    put("other_bytes", s.otherBytes);
    put("folders", s.folders);
    writeFile(out / "summary.txt", text);
}

// Builds the folder tree, then the pages, then the other files, all from one generator. Moving or
// adding a draw anywhere changes everything generated after it, and with it the site that a given
// seed stands for.
void generatePages(const fs::path& out, std::uint64_t pageCount, std::uint64_t seed)
{
    Rng rng(seed);
    const fs::path site = out / "site";
    PageStats stats;

    // Five levels of folders below the root, three per folder.
    std::vector<fs::path> folders{site};
    fs::create_directories(site);
    // level holds only the deepest folders so far, the parents of the next round, while folders
    // collects all of them for the random placement below.
    std::vector<fs::path> level{site};
    static const char* const kSections[] = {"news", "docs", "shop"};
    for (int depth = 1; depth <= 5; ++depth) {
        std::vector<fs::path> next;
        for (const auto& parent : level)
            for (const char* section : kSections) {
                // The depth is part of the name, giving paths such as site/news1/docs2.
                fs::path dir = parent / (std::string(section) + std::to_string(depth));
                fs::create_directory(dir);
                next.push_back(dir);
            }
        // Must come before the move below, which empties next.
        folders.insert(folders.end(), next.begin(), next.end());
        level = std::move(next);
    }
    // 1 + 3 + 9 + 27 + 81 + 243 = 364 folders, whatever the page count.
    stats.folders = folders.size();

    for (std::uint64_t i = 0; i < pageCount; ++i) {
        // 0 to 49 gives html, 50 to 74 htm and 75 to 99 php: a half, a quarter and a quarter.
        const auto kind = rng.below(100);
        std::string ext = kind < 50 ? "html" : kind < 75 ? "htm" : "php";
        if (rng.chance(20)) // masks match regardless of case
            for (char& c : ext)
                c = static_cast<char>(c - 'a' + 'A');
        // 0 to 9 means no markers, 10 and 11 the start marker only, and 12 to 99 both.
        const auto m = rng.below(100);
        const Markers markers = m < 10 ? Markers::none : m < 12 ? Markers::startOnly : Markers::both;
        const bool crlf = rng.chance(500);
        const bool finalBreak = !rng.chance(50);
        const std::size_t size = rng.between(1024, 64 * 1024);
        const fs::path& dir = folders[rng.below(folders.size())];
        // The extension is either all lower or all upper case at this point, so these two
        // spellings cover every php page.
        const std::string page = makePage(rng, i, ext == "php" || ext == "PHP", markers, crlf, size, finalBreak);
        char name[32];
        // The running number makes each name unique across the tree, so no page overwrites
        // another. Even a 20-digit number fits: 4 + 20 + 1 characters and the terminator make 26
        // of the 32.
        std::snprintf(name, sizeof name, "page%06llu.", static_cast<unsigned long long>(i));
        writeFile(dir / (name + ext), page);

        ++stats.pages;
        stats.pageBytes += page.size();
        stats.crlf += crlf;
        stats.noFinalBreak += !finalBreak;
        (markers == Markers::both ? stats.both : markers == Markers::none ? stats.none : stats.startOnly) += 1;
    }

    static const char* const kOtherExt[] = {"css", "js", "png"};
    for (std::uint64_t i = 0; i < pageCount; ++i) {
        const std::string ext = kOtherExt[rng.below(3)];
        const std::size_t size = rng.between(512, 16 * 1024);
        // Drawn before the folder is picked further down; swapping the two would change the output
        // for a seed.
        const std::string bytes = makeOther(rng, ext, size);
        char name[32];
        std::snprintf(name, sizeof name, "asset%06llu.", static_cast<unsigned long long>(i));
        writeFile(folders[rng.below(folders.size())] / (name + ext), bytes);
        ++stats.others;
        stats.otherBytes += bytes.size();
    }
    writeSummary(out, stats, seed);
}

// Writes the page in chunks of about 1 MiB, so memory use does not grow with the file. mib must be
// at least 1, which main ensures.
void generateBig(const fs::path& out, std::uint64_t mib, std::uint64_t seed)
{
    Rng rng(seed);
    const fs::path site = out / "site";
    fs::create_directories(site);
    const std::uint64_t target = mib * 1024 * 1024;
    const fs::path path = site / "big.html";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
    std::uint64_t written = 0;
    bool menuDone = false;
    std::string chunk;
    while (written < target) {
        chunk.clear();
        while (chunk.size() < (1u << 20)) {
            // Places the menu at the first line boundary at or past the middle, counting bytes on
            // disk and in the chunk. At 2 MiB the first chunk may fill up just as the middle is
            // reached; the menu then opens the second chunk.
            if (!menuDone && written + chunk.size() >= target / 2) {
                Lines menu(false);
                addMenu(rng, menu, Markers::both);
                chunk += menu.text();
                menuDone = true;
            }
            std::string line = "<p>";
            appendWords(rng, line, rng.between(30, 110));
            line += "</p>\n";
            chunk += line;
        }
        // Cuts the last chunk so that the file has exactly target bytes.
        const std::size_t n = std::min<std::uint64_t>(chunk.size(), target - written);
        if (std::fwrite(chunk.data(), 1, n, f) != n) {
            // The handle has no owner that would close it when the exception leaves.
            std::fclose(f);
            throw std::runtime_error("cannot write " + path.string());
        }
        written += n;
    }
    if (std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path.string());
    PageStats stats;
    stats.pages = stats.both = 1;
    stats.pageBytes = written;
    stats.folders = 1;
    writeSummary(out, stats, seed);
}

[[noreturn]] void usage()
{
    std::fputs("usage: sw-gensite [--pages N | --big-mib N] [--seed N] [OUTDIR]\n"
               "  writes OUTDIR/site, OUTDIR/insert.txt and OUTDIR/summary.txt\n"
               "  (default: --pages 20000 --seed 20240611 /tmp/sw-bench-site)\n",
               stderr);
    std::exit(2);
}

// Reads a whole argument as a decimal number, or exits through usage, which does not return.
std::uint64_t number(const char* text)
{
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it, so an old value would look like a
    // failure.
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Rejects overflow, text without digits, and trailing characters as in 12k.
    if (errno || end == text || *end)
        usage();
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    // bigMib doubles as the switch between the shapes: 0 means pages, and any other value wins
    // over --pages.
    std::uint64_t pages = 20000, bigMib = 0, seed = 20240611;
    fs::path out = "/tmp/sw-bench-site";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option that lacks its value fails the i + 1 test, falls through to the last branch
        // and ends in usage.
        if (arg == "--pages" && i + 1 < argc)
            pages = number(argv[++i]);
        else if (arg == "--big-mib" && i + 1 < argc)
            bigMib = number(argv[++i]);
        else if (arg == "--seed" && i + 1 < argc)
            seed = number(argv[++i]);
        else if (!arg.empty() && arg[0] != '-')
            out = arg;
        else
            usage();
    }
    try {
        // Creating a folder that exists is no error, so without this test old files would mix with
        // new ones and the summary would no longer match the tree.
        if (fs::exists(out / "site"))
            throw std::runtime_error((out / "site").string() + " exists already; remove it first");
        fs::create_directories(out);
        if (bigMib)
            generateBig(out, bigMib, seed);
        else
            generatePages(out, pages, seed);
        writeFile(out / "insert.txt", makeInsert());
    } catch (const std::exception& e) {
        // Files written before the failure stay; if site/ is among them, the next run stops at the
        // check above.
        std::fprintf(stderr, "sw-gensite: %s\n", e.what());
        return 1;
    }
    return 0;
}
