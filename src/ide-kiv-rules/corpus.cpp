#include "ide-kiv-rules/corpus.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-api/whole_file.hpp"
#include "ide-kiv-model/memory.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-project/hash.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-vfs/encoding.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_rules::corpus {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> SKIPPED_DIRS = {
    ".git", ".svn", ".state", ".delta", ".worktrees", "__pycache__", "node_modules"};
constexpr std::array<std::string_view, 5> SOURCE_EXTS = {"lua", "txt", "ini", "csv", "json"};
constexpr std::string_view SIGNATURE = "Created by 沐远舟";
constexpr std::size_t SIGNATURE_WINDOW = 800;

// The signature as a GBK file holds it.
const std::string& gbk_signature() {
    static const std::string s =
        ide_vfs::encoding::encode(SIGNATURE, ide_vfs::encoding::GBK()).value_or("");
    return s;
}

bool kept_zone(Zone z) {
    return z == Zone::serverDev || z == Zone::serverProduct || z == Zone::clientDev ||
           z == Zone::clientProduct || z == Zone::guiExport;
}

std::string lower_ext(std::string_view p) {
    auto e = extension(p);
    return e ? ide_core::unicode::lower_ascii(*e) : std::string();
}

} // namespace

Digest digest(std::string_view bytes) {
    return ide_kiv_project::kernel::sha256_bytes(bytes);
}

std::uint64_t size_bound(std::string_view path) {
    return lower_ext(path) == "lua" ? ide_kiv_project::MAX_LUA_FILE_BYTES
                                    : ide_kiv_project::MAX_DATA_FILE_BYTES;
}

std::optional<std::string> extension(std::string_view path) {
    // The last component, as a path object's `filename()` is on this system.
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext(name.substr(dot + 1));
    if (!ide_core::unicode::is_valid_utf8(ext)) return std::nullopt;
    return ext;
}

fs::path under(const fs::path& root, std::string_view dir_text) {
    std::string_view d = dir_text;
    while (d.ends_with('/'))
        d.remove_suffix(1);
    return root / fs::path(std::string(d));
}

std::string rel_of(const fs::path& root, const fs::path& path) {
    std::string rel = ide_vfs::path::rel_or_display_slashed(root.string(), path.string());
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return rel;
}

std::string dir(const std::optional<std::string>& role) {
    if (!role) return {};
    std::string_view r = *role;
    while (r.ends_with('/'))
        r.remove_suffix(1);
    return std::string(r) + "/";
}

Dirs dirs_of(const ide_kiv_project::config::Roles& roles) {
    auto derived = [](const std::optional<std::string>& role,
                      std::string_view suffix) -> std::string {
        if (!role) return {};
        return dir(*role + std::string(suffix));
    };
    Dirs d;
    d.server_envir = dir(roles.server_envir);
    d.server_kiv = dir(roles.server_kiv);
    d.server_dev = derived(roles.server_kiv, "/dev");
    d.server_config = derived(roles.server_kiv, "/dev/配置");
    d.client_dev = dir(roles.client_dev);
    d.client_kiv_dev = derived(roles.client_dev, "/kiv/dev");
    d.client_kiv_config = derived(roles.client_dev, "/kiv/dev/config");
    d.gui_export = derived(roles.client_dev, "/GUIExport");
    d.config_src = dir(roles.config_src);
    d.convert_tool = dir(roles.convert_tool);
    d.envir_data = derived(roles.server_envir, "/Data");
    d.game_config = derived(roles.client_dev, "/scripts/game_config");
    return d;
}

namespace {

using ide_vfs::realtime_ns;
using ide_vfs::stamp_of;

// fn(0) … fn(n - 1): on oneTBB's pool when `parallel`, else in order on this thread.
template <typename F> void each_index(std::size_t n, bool parallel, const F& fn) {
    if (parallel)
        tbb::parallel_for(std::size_t{0}, n, fn);
    else
        for (std::size_t i = 0; i < n; ++i)
            fn(i);
}

// A directory listed for the walk: its entries in byte order of their names, each with
// whether the walk goes into it, and the path texts below it.
struct Listing {
    std::optional<ide_vfs::path::Dir> dir;
    std::vector<ide_vfs::path::DirEntry> entries;
    std::vector<bool> into;
    std::string lead; // the directory's path and a "/"

    explicit Listing(const std::string& dir_path) : dir(ide_vfs::path::Dir::open(dir_path)) {
        if (!dir) return;
        entries = dir->entries();
        lead = dir_path;
        if (!lead.ends_with('/')) lead += '/';
        into.reserve(entries.size());
        for (const auto& e : entries)
            into.push_back(walked_into(e));
    }
    std::string path(std::size_t i) const { return lead + entries[i].name; }

private:
    // A directory (a link to one is not): the entry's type as the listing gave it, with a
    // look at the entry itself only where the listing did not tell.
    bool walked_into(const ide_vfs::path::DirEntry& e) const {
        if (e.type != DT_UNKNOWN) return e.type == DT_DIR;
        struct stat st {};
        return dir->stat_at(e.name, st, false) && S_ISDIR(st.st_mode);
    }
};

bool skipped_dir(std::string_view name) {
    return std::find(SKIPPED_DIRS.begin(), SKIPPED_DIRS.end(), ide_vfs::path::display(name)) !=
           SKIPPED_DIRS.end();
}

// `items` (indexes of files) by the files' rels, walk order among equal ones, which `get`
// relies on. The walk mostly gives that order already.
template <typename Rel>
std::vector<std::uint32_t> by_rel(std::vector<std::uint32_t> items, const Rel& rel) {
    auto before = [&](std::uint32_t a, std::uint32_t b) { return rel(a) < rel(b); };
    if (!std::is_sorted(items.begin(), items.end(), before))
        std::stable_sort(items.begin(), items.end(), before);
    return items;
}

// A non-directory the walk found, an entry of its directory's listing; with its stamp when
// the walk was asked to take it and found a regular file (stat(2) looked up in its directory,
// which costs far less than by its whole path). No path text of its own: a save's walk finds
// thousands of files and makes few of them anew.
struct Found {
    const Listing* dir = nullptr;
    std::uint32_t entry = 0;
    std::optional<Stamp> stamp;

    std::string_view name() const { return dir->entries[entry].name; }
    // The path, in `out`: a buffer the caller keeps from file to file.
    const std::string& path_in(std::string& out) const {
        out.assign(dir->lead);
        out += name();
        return out;
    }
};
// What the walk found, in its order: runs of one directory's files, with the listing they are
// entries of, moved as a whole from the walk of a directory to its parent's.
struct Run {
    std::shared_ptr<const Listing> dir;
    std::vector<Found> files;
};
using Runs = std::vector<Run>;

// A thread's buffer for the paths of the files a build looks at.
thread_local std::string path_buffer;

// The non-directories `walk` visits below `dir`, in its order; subdirectories side by side
// when `parallel`. With `book_folders`, a folder named as a workbook is handed on too, before
// what it holds: the rules say it is no regular file.
void files_below(const std::string& dir_path, bool parallel, bool stat_files, Runs& out,
                 bool book_folders = false) {
    const auto listing = std::make_shared<Listing>(dir_path);
    const Listing& listed = *listing;
    const auto& entries = listed.entries;
    // The walks below the subdirectories, by entry; files go straight to `out` below.
    std::vector<std::size_t> dirs;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (listed.into[i] && !skipped_dir(entries[i].name)) dirs.push_back(i);
    std::vector<Runs> below(dirs.size());
    // The files of one directory, a thousand in some, are stat'ed side by side too; a few are
    // stat'ed here, as handing them to other threads costs more than the calls.
    constexpr std::size_t FEW = 32;
    const bool files_apart = parallel && entries.size() - dirs.size() > FEW;
    std::vector<Found> files(entries.size());
    tbb::task_group files_side;
    auto take_files = [&] {
        each_index(entries.size(), files_apart, [&](std::size_t i) {
            if (listed.into[i]) return;
            files[i].dir = &listed;
            files[i].entry = static_cast<std::uint32_t>(i);
            if (struct stat st{};
                stat_files && listed.dir->stat_at(entries[i].name, st) && S_ISREG(st.st_mode))
                files[i].stamp = stamp_of(st);
        });
    };
    if (files_apart && !dirs.empty())
        files_side.run(take_files);
    else
        take_files();
    each_index(dirs.size(), parallel && dirs.size() > 1, [&](std::size_t d) {
        files_below(listed.path(dirs[d]), parallel, stat_files, below[d], book_folders);
    });
    files_side.wait();
    // The runs keep the listing for its names, not its descriptor: thousands of directories.
    listing->dir.reset();
    // A directory of files alone, as most are, hands them on as they are.
    if (std::find(listed.into.begin(), listed.into.end(), true) == listed.into.end()) {
        if (!files.empty()) out.push_back({listing, std::move(files)});
        return;
    }
    std::vector<Found> run;
    std::size_t next = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (next < dirs.size() && dirs[next] == i) {
            if (const std::string ext = lower_ext(entries[i].name);
                book_folders && (ext == "xls" || ext == "xlsx"))
                run.push_back({&listed, static_cast<std::uint32_t>(i), std::nullopt});
            if (!run.empty()) out.push_back({listing, std::exchange(run, {})});
            for (auto& part : below[next++])
                out.push_back(std::move(part));
        } else if (!listed.into[i]) {
            run.push_back(files[i]);
        }
    }
    if (!run.empty()) out.push_back({listing, std::move(run)});
}

} // namespace

std::vector<BookFile> Corpus::official_books(const fs::path& root, const std::string& data_dir) {
    std::vector<BookFile> out;
    if (data_dir.empty()) return out;
    const Listing listed(under(root, data_dir).native());
    if (!listed.dir) return out;
    for (std::size_t i = 0; i < listed.entries.size(); ++i) {
        const std::string& name = listed.entries[i].name;
        if (!ide_core::unicode::is_valid_utf8(name)) continue;
        const std::string lower = ide_core::unicode::lower_ascii(name);
        if (!lower.starts_with("cfg_") || !lower.ends_with(".xls")) continue;
        BookFile& book = out.emplace_back();
        book.path = listed.path(i);
        book.rel = rel_of(root, book.path);
        if (struct stat st{}; listed.dir->stat_at(name, st) && S_ISREG(st.st_mode))
            book.stamp_ = stamp_of(st);
    }
    return out;
}

void walk(const fs::path& dir_path, const std::function<void(const fs::path&, bool)>& visit) {
    const Listing listed(dir_path.native());
    for (std::size_t i = 0; i < listed.entries.size(); ++i) {
        const fs::path p = listed.path(i);
        if (!listed.into[i]) {
            visit(p, false);
        } else if (!skipped_dir(listed.entries[i].name)) {
            visit(p, true);
            walk(p, visit);
        }
    }
}

SourceFile SourceFile::named(std::string rel, std::string path, Zone zone) {
    SourceFile f;
    f.rel = std::move(rel);
    f.path = std::move(path);
    f.zone = zone;
    f.ext = lower_ext(f.path);
    f.views_->compact.derived = std::make_shared<Derived>();
    return f;
}

SourceFile SourceFile::from_bytes(std::string rel, std::string path, Zone zone, std::string bytes) {
    SourceFile f = named(std::move(rel), std::move(path), zone);
    f.digest = corpus::digest(bytes);
    f.views_->bytes = std::move(bytes);
    f.views_->read.store(true, std::memory_order_release);
    f.views_->held.store(true, std::memory_order_release);
    return f;
}

bool SourceFile::read_checked(std::string& out) const {
    auto bytes = ide_vfs::path::read_file(path, size_bound(path));
    if (!bytes || corpus::digest(*bytes) != digest) {
        views_->stale.store(true, std::memory_order_release);
        return false;
    }
    out = std::move(*bytes);
    views_->read.store(true, std::memory_order_release);
    return true;
}

const std::string& SourceFile::bytes() const {
    Views& v = *views_;
    // In memory since the build, or since a first use: no once-cell to pass.
    if (v.held.load(std::memory_order_acquire)) return v.bytes;
    v.bytes_once.call([&] {
        if (read_checked(v.bytes)) v.held.store(true, std::memory_order_release);
    });
    if (v.stale.load(std::memory_order_acquire)) throw Stale(rel);
    return v.bytes;
}

bool SourceFile::read() const {
    return views_->read.load(std::memory_order_acquire);
}

const std::string* SourceFile::bytes_held() const {
    return views_->held.load(std::memory_order_acquire) ? &views_->bytes : nullptr;
}

void SourceFile::let_go_of_bytes() {
    Views& v = *views_;
    if (!v.held.load(std::memory_order_acquire)) return;
    // A text that is the bytes themselves is no second copy: decoded when first asked.
    const text::Enc enc = text::detect(v.bytes);
    if (enc == text::Enc::Ascii || enc == text::Enc::Utf8) return;
    (void)decode(enc);
    v.held.store(false, std::memory_order_release);
    std::string().swap(v.bytes);
}

const SourceFile::Views& SourceFile::decode(std::optional<text::Enc> detected) const {
    views_->decode_once.call([&] {
        Views& v = *views_;
        // Bytes not in memory are read for the decoding alone: only the text is kept of them.
        std::string read_now;
        const std::string* held = bytes_held();
        if (!held && !read_checked(read_now)) throw Stale(rel);
        const std::string& bytes = held ? *held : read_now;
        v.enc = detected ? *detected : text::detect(bytes);
        v.bom = bytes.starts_with("\xEF\xBB\xBF");
        for (const char *at = bytes.data(), *end = at + bytes.size();
             (at = static_cast<const char*>(
                  std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr;
             ++at) {
            ++v.line_ends.lf;
            if (at != bytes.data() && at[-1] == '\r') ++v.line_ends.crlf;
        }
        const std::string_view window = std::string_view(bytes).substr(0, SIGNATURE_WINDOW);
        v.demo =
            window.find(SIGNATURE) != std::string_view::npos ||
            (!gbk_signature().empty() && window.find(gbk_signature()) != std::string_view::npos);
        // UTF-8 without a BOM decodes to its own bytes: no second copy of them.
        const bool utf8 = v.enc == text::Enc::Ascii || v.enc == text::Enc::Utf8;
        v.text_is_bytes = utf8 && held;
        if (utf8) {
            v.clean = true;
            if (!held) v.text = std::move(read_now);
        } else {
            auto decoded = text::decode(bytes, v.enc);
            v.text = std::move(decoded.text);
            v.clean = decoded.clean;
        }
        v.line_starts = text::line_starts(v.text_is_bytes ? bytes : v.text);
        v.decoded.store(true, std::memory_order_release);
    });
    return *views_;
}

const std::string& SourceFile::text() const {
    const Views& v = decode();
    return v.text_is_bytes ? v.bytes : v.text;
}

const std::vector<std::uint32_t>& SourceFile::line_starts() const {
    return decode().line_starts;
}

bool SourceFile::clean() const {
    return decode().clean;
}

text::Enc SourceFile::enc() const {
    return decode().enc;
}

bool SourceFile::decoded() const {
    return views_->decoded.load(std::memory_order_acquire);
}

bool SourceFile::starts_with_bom() const {
    return decode().bom;
}

SourceFile::LineEnds SourceFile::line_ends() const {
    return decode().line_ends;
}

std::optional<SourceFile> SourceFile::load(std::string rel, std::string path, Zone zone) {
    auto bytes = ide_vfs::path::read_file(path, size_bound(path));
    if (!bytes) return std::nullopt;
    return from_bytes(std::move(rel), std::move(path), zone, std::move(*bytes));
}

const std::vector<lua::Span>& SourceFile::spans() const {
    views_->spans_once.call([&] {
        auto spans = lua::scan(text());
        // The code spans are the gaps between the others: kept for the run without them, in
        // about half the room, and none to grow.
        std::erase_if(spans, [](const lua::Span& s) { return s.kind == lua::SpanKind::Code; });
        spans.shrink_to_fit();
        views_->compact.spans = std::make_shared<const std::vector<lua::Span>>(std::move(spans));
    });
    return *views_->compact.spans;
}

std::string SourceFile::code() const {
    return lua::mask(text(), spans(), true);
}

std::string SourceFile::nocomment() const {
    return lua::mask(text(), spans(), false);
}

const calls::Parsed& SourceFile::parsed() const {
    views_->parsed_once.call([&] {
        views_->compact.parsed = std::make_shared<const calls::Parsed>(calls::parse(text()));
    });
    return *views_->compact.parsed;
}

void SourceFile::adopt(std::shared_ptr<const calls::Parsed> parsed) const {
    views_->parsed_once.call([&] { views_->compact.parsed = std::move(parsed); });
}

void SourceFile::take(const Compact& views) const {
    Compact& mine = views_->compact;
    // Nothing derived of this corpus's copy yet: the file is being built.
    mine.derived = views.derived;
    if (views.parsed) views_->parsed_once.call([&] { mine.parsed = views.parsed; });
    if (views.units) views_->units_once.call([&] { mine.units = views.units; });
}

void Parses::add(std::string_view rel, std::string_view text,
                 const ide_kiv_model::lua::Tree& tree) {
    Entry entry{text.size(), digest(text),
                std::make_shared<const calls::Parsed>(calls::of_tree(tree, text))};
    std::string key(rel);
    std::lock_guard lock(mutex_);
    by_rel_.insert_or_assign(std::move(key), std::move(entry));
}

std::shared_ptr<const calls::Parsed> Parses::find(std::string_view rel,
                                                  std::string_view text) const {
    Entry entry;
    {
        std::lock_guard lock(mutex_);
        auto it = by_rel_.find(std::string(rel));
        if (it == by_rel_.end() || it->second.size != text.size()) return nullptr;
        entry = it->second;
    }
    return entry.digest == digest(text) ? entry.parsed : nullptr;
}

void Corpus::adopt_one(const SourceFile& file, const Parses& parses) {
    // One not read holds the views of its unchanged bytes already.
    if (file.ext != "lua" || !file.read()) return;
    if (auto parsed = parses.find(file.rel, file.text())) file.adopt(std::move(parsed));
}

std::size_t Parses::size() const {
    std::lock_guard lock(mutex_);
    return by_rel_.size();
}

const calls::CallIndex& SourceFile::calls() const {
    return parsed().calls;
}

std::shared_ptr<const calls::Parsed> SourceFile::parse() const {
    parsed();
    return views_->compact.parsed;
}

const std::optional<calls::SyntaxError>& SourceFile::syntax_error() const {
    return parsed().error;
}

namespace {
constexpr std::size_t CHECKPOINT = 4096;
bool mid_character(std::string_view text, std::size_t offset) {
    return offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80;
}
} // namespace

std::size_t SourceFile::units_before(std::size_t offset) const {
    const std::string& text = this->text();
    views_->units_once.call([&] {
        std::vector<std::pair<std::size_t, std::size_t>> cps;
        std::size_t at = 0, units = 0;
        cps.emplace_back(0, 0);
        while (at + CHECKPOINT < text.size()) {
            std::size_t next = at + CHECKPOINT;
            while (mid_character(text, next))
                ++next;
            units += ide_core::unicode::utf16_len(std::string_view(text).substr(at, next - at));
            at = next;
            cps.emplace_back(at, units);
        }
        cps.shrink_to_fit();
        views_->compact.units = std::make_shared<const decltype(cps)>(std::move(cps));
    });
    const auto& cps = *views_->compact.units;
    auto it = std::upper_bound(cps.begin(), cps.end(), offset,
                               [](std::size_t o, const auto& cp) { return o < cp.first; });
    const auto& [byte, units] = *std::prev(it);
    return units + ide_core::unicode::utf16_len(std::string_view(text).substr(byte, offset - byte));
}

text::Position SourceFile::position(std::size_t offset) const {
    const std::string& text = this->text();
    const std::vector<std::uint32_t>& line_starts = this->line_starts();
    offset = std::min(offset, text.size());
    const auto it = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
    const std::size_t line = static_cast<std::size_t>(it - line_starts.begin());
    const std::size_t start = line == 0 ? 0 : line_starts[line - 1];
    if (offset - start <= CHECKPOINT || mid_character(text, offset))
        return text::position(text, line_starts, offset);
    return {static_cast<std::uint32_t>(std::max<std::size_t>(line, 1)),
            static_cast<std::uint32_t>(units_before(offset) - units_before(start) + 1)};
}

bool SourceFile::is_framework_demo() const {
    // Kept with the other values of the file's bytes: a run asks it of files it reads nothing
    // else of.
    struct Demo {
        bool is = false;
    };
    static constexpr DerivedKey<Demo> DEMO;
    return derived<DEMO>([&] { return Demo{decode().demo}; }).is;
}

SourceFile SourceFile::kept_copy() const {
    SourceFile f;
    f.rel = rel;
    f.path = path;
    f.ext = ext;
    f.digest = digest;
    f.zone = zone;
    f.stamp_ = stamp_;
    f.read_again_at_ = read_again_at_;
    Compact views = compact();
    views.spans.reset();
    f.take(views);
    return f;
}

bool SourceFile::untouched() const {
    const Views& v = *views_;
    return !v.read.load(std::memory_order_acquire) && !v.decoded.load(std::memory_order_acquire) &&
           !v.stale.load(std::memory_order_acquire);
}

void SourceFile::keep_compact_only() {
    if (views_.use_count() != 1) {
        *this = kept_copy();
        return;
    }
    Compact views = std::move(views_->compact);
    Views* v = views_.get();
    // A fresh object in the same place: the once-cells and flags of the run start again.
    std::destroy_at(v);
    std::construct_at(v);
    v->compact.derived = std::move(views.derived);
    if (views.parsed) v->parsed_once.call([&] { v->compact.parsed = std::move(views.parsed); });
    if (views.units) v->units_once.call([&] { v->compact.units = std::move(views.units); });
}

void Previous::keep(const SourceFile& f) {
    // Views of bytes that are not the file's: nothing of it is taken over.
    if (f.views_->stale.load(std::memory_order_acquire)) return;
    files_.push_back(f.kept_copy());
}

Previous::Previous(const Corpus& corpus)
    : read_at(corpus.read_at), distinct_rels_(corpus.distinct_rels_), root_(corpus.root),
      classifier_(corpus.classifier_) {
    books_ = corpus.books;
    officials_ = corpus.officials;
    {
        std::lock_guard lock(corpus.lazy_mu_);
        carried_ = corpus.carried_;
    }
    files_.reserve(corpus.files.size());
    for (const SourceFile& f : corpus.files)
        keep(f);
}

Previous::Previous(std::shared_ptr<const Corpus>&& corpus) {
    if (!corpus) return;
    read_at = corpus->read_at;
    distinct_rels_ = corpus->distinct_rels_;
    root_ = corpus->root;
    classifier_ = corpus->classifier_;
    books_ = corpus->books;
    officials_ = corpus->officials;
    {
        std::lock_guard lock(corpus->lazy_mu_);
        carried_ = corpus->carried_;
    }
    files_.reserve(corpus->files.size());
    if (corpus.use_count() != 1) {
        for (const SourceFile& f : corpus->files)
            keep(f);
    } else {
        // No one else sees the corpus (made non-const, shared as const), and it goes below.
        auto& files = const_cast<std::vector<SourceFile>&>(corpus->files);
        for (SourceFile& f : files) {
            // Views of bytes that are not the file's: nothing of it is taken over.
            if (f.views_->stale.load(std::memory_order_acquire)) continue;
            // A file the run read keeps its place in memory, emptied of what it read: copies
            // made beside the run's texts would pin their pages once those go.
            if (!f.untouched()) f.keep_compact_only();
            files_.push_back(std::move(f));
        }
    }
    corpus.reset();
}

bool Previous::proves(const SourceFile& before, const Stamp& now) const {
    return before.stamp_ &&
           ide_vfs::proves_unchanged(*before.stamp_, now, std::max(read_at, before.read_again_at_));
}

bool Previous::recheck_next() {
    const std::int64_t now = realtime_ns();
    for (; recheck_from_ < files_.size(); ++recheck_from_) {
        SourceFile& f = files_[recheck_from_];
        if (!f.stamp_ || proves(f, *f.stamp_)) continue;
        // Still within the window of its last write: a read now would prove nothing either.
        if (!ide_vfs::proves_unchanged(*f.stamp_, *f.stamp_, now)) continue;
        ++recheck_from_;
        std::string bytes;
        struct stat st {};
        if (ide_vfs::path::read_file_into(f.path, bytes, size_bound(f.path), &st) &&
            stamp_of(st) == *f.stamp_ && digest(bytes) == f.digest)
            f.read_again_at_ = now;
        return true;
    }
    return false;
}

bool Previous::proves(const std::optional<Stamp>& then, const Stamp& now) const {
    return then && ide_vfs::proves_unchanged(*then, now, read_at);
}

void Previous::take_books(std::vector<BookFile>& now, const std::vector<BookFile>& before) const {
    for (BookFile& b : now) {
        if (!b.stamp_) continue;
        const auto it =
            std::lower_bound(before.begin(), before.end(), b.rel,
                             [](const BookFile& k, const std::string& rel) { return k.rel < rel; });
        if (it == before.end() || it->rel != b.rel || it->path != b.path ||
            !proves(it->stamp_, *b.stamp_))
            continue;
        b.cell_ = it->cell_;
    }
}

Previous::Held Previous::held() const {
    namespace est = ide_kiv_model::memory;
    Held held;
    held.entries = files_.capacity() * sizeof(SourceFile) + est::BLOCK;
    for (const SourceFile& f : files_) {
        const std::size_t entry = est::heap(f.rel) + est::heap(f.path) + est::heap(f.ext) +
                                  sizeof(SourceFile::Views) + est::BLOCK;
        const SourceFile::Compact& views = f.views_->compact;
        // Each view behind its shared pointer: the object, its control block and its buffers.
        std::size_t checkpoints = 0, calls = 0;
        if (views.units) checkpoints = sizeof(*views.units) + est::BLOCK + est::flat(*views.units);
        if (const auto& parsed = views.parsed) {
            const calls::CallIndex& idx = parsed->calls;
            calls += sizeof(*parsed) + est::BLOCK + est::flat(idx.calls);
            for (const calls::Names* names :
                 {&idx.bound_names, &idx.top_level_globals, &idx.member_names})
                if (!names->empty()) calls += names->size() * sizeof(std::string_view) + est::BLOCK;
            if (idx.buffer) calls += sizeof(std::string) + est::BLOCK + est::heap(*idx.buffer);
            if (parsed->error) calls += est::heap(parsed->error->detail);
        }
        if (f.ext == "lua") {
            held.entries += entry;
            held.checkpoints += checkpoints;
            held.calls += calls;
            continue;
        }
        held.data += entry + checkpoints + calls;
        // What the rules made of the file, which a later run takes over instead of reading it.
        if (views.derived) {
            std::lock_guard lock(views.derived->mutex);
            for (const auto& [_, v] : views.derived->values)
                held.data += est::NODE + est::BLOCK + v.held(v.value.get());
        }
    }
    return held;
}

std::ptrdiff_t Previous::index(std::string_view rel) const {
    auto it = std::lower_bound(files_.begin(), files_.end(), rel,
                               [](const SourceFile& f, std::string_view r) { return f.rel < r; });
    return it != files_.end() && it->rel == rel ? it - files_.begin() : -1;
}

std::shared_ptr<const Corpus> Corpus::build(const ide_kiv_project::KivProject& project,
                                            bool parallel, const Corpus* previous,
                                            const Parses* parses) {
    return build(project, parallel, previous ? Previous(*previous) : Previous(), parses);
}

std::shared_ptr<const Corpus> Corpus::build(const ide_kiv_project::KivProject& project,
                                            bool parallel, const Previous& previous,
                                            const Parses* parses) {
    return build_from(project, parallel, previous, nullptr, parses);
}

std::shared_ptr<const Corpus> Corpus::build(const ide_kiv_project::KivProject& project,
                                            bool parallel, Previous&& previous,
                                            const Parses* parses) {
    // Whatever the build does not take goes with it.
    Previous mine = std::move(previous);
    return build_from(project, parallel, mine, &mine, parses);
}

std::shared_ptr<const Corpus> Corpus::build_from(const ide_kiv_project::KivProject& project,
                                                 bool parallel, const Previous& previous,
                                                 Previous* take, const Parses* parses) {
    auto corpus = std::make_shared<Corpus>();
    corpus->root = project.root;
    corpus->dirs = dirs_of(project.config.roles);
    corpus->classifier_ = project.classifier;
    corpus->read_at = realtime_ns();
    corpus->carried_ = take ? std::move(take->carried_) : previous.carried_;
    const Dirs& d = corpus->dirs;

    // The source trees side by side (a save waits for their walk), then taken in this order;
    // beside them the configuration workbooks' tree and the official spreadsheets.
    const std::array<const std::string*, 4> trees = {&d.server_dev, &d.client_kiv_dev,
                                                     &d.gui_export, &d.convert_tool};
    std::array<Runs, 4> found;
    Runs book_runs;
    // Files a stamp can prove unchanged are stat'ed where the walk lists them.
    const bool stat_files = previous.size() > 0;
    each_index(trees.size() + 1, parallel, [&](std::size_t k) {
        if (k == trees.size()) {
            // A workbook is stamped before any rule reads it: the stamp shows a later run
            // whether the value made of it still holds.
            if (!d.config_src.empty())
                files_below(under(project.root, d.config_src).native(), parallel, true, book_runs,
                            true);
            corpus->officials = official_books(project.root, d.envir_data);
            return;
        }
        if (trees[k]->empty()) return;
        fs::path dir = under(project.root, *trees[k]);
        if (trees[k] == &d.convert_tool) dir /= "lua";
        files_below(dir.native(), parallel, stat_files, found[k]);
    });
    // The files the walk found, in its order; those of the conversion tool are its Lua files
    // alone, of their own zone. The classification of the others is left to the reads' threads.
    struct Item {
        const Found* found;
        bool convert;
    };
    std::vector<Item> items;
    {
        std::size_t walked = 0;
        for (const Runs& runs : found)
            for (const auto& run : runs)
                walked += run.files.size();
        items.reserve(walked);
    }
    for (std::size_t k = 0; k < trees.size(); ++k) {
        const bool convert = trees[k] == &d.convert_tool;
        for (const auto& run : found[k])
            for (const Found& f : run.files)
                if (!convert || extension(f.name()) == "lua") items.push_back({&f, convert});
    }
    for (const Run& run : book_runs)
        for (const Found& f : run.files) {
            const std::string_view name = f.name();
            const std::string ext = lower_ext(name);
            if (ext != "xls" && ext != "xlsx") continue;
            if (ide_core::unicode::is_valid_utf8(name) && name.starts_with("~$")) continue;
            BookFile& book = corpus->books.emplace_back();
            book.path = f.path_in(path_buffer);
            book.rel = rel_of(project.root, book.path);
            book.stamp_ = f.stamp;
        }
    std::stable_sort(corpus->books.begin(), corpus->books.end(),
                     [](const BookFile& a, const BookFile& b) { return a.rel < b.rel; });
    corpus->workbooks.reserve(corpus->books.size());
    for (const BookFile& book : corpus->books)
        corpus->workbooks.push_back(book.rel);
    previous.take_books(corpus->books, previous.books_);
    previous.take_books(corpus->officials, previous.officials_);

    // A file of the previous run at the same path, classified by the same classifier, has the
    // same rel and zone: one its stamp proves unchanged is that file again, found without
    // working either out.
    const bool same_setup = previous.classifier_ && previous.classifier_ == project.classifier &&
                            previous.root_ == project.root;
    std::string lead = project.root.native();
    if (!lead.ends_with('/')) lead += '/';
    // Per item: the previous file it is (an index), or one made here, or nothing.
    constexpr std::int32_t NONE = -1, MADE = -2;
    std::vector<std::int32_t> source(items.size(), NONE);
    std::vector<std::unique_ptr<SourceFile>> made(items.size());
    // Lua files past the bound, left out: no rule reads or parses them.
    std::vector<char> too_large(items.size(), 0);
    // Two items of one path (trees inside one another) take a previous file once.
    std::unique_ptr<std::atomic<bool>[]> claimed(new std::atomic<bool>[previous.size()] {});
    auto same_file = [&](const Item& item, const std::string& path) -> std::int32_t {
        const Found& f = *item.found;
        if (!same_setup || !f.stamp || !path.starts_with(lead)) return NONE;
        const std::ptrdiff_t j = previous.index(std::string_view(path).substr(lead.size()));
        if (j < 0) return NONE;
        const SourceFile& before = previous.files_[static_cast<std::size_t>(j)];
        // The conversion tool's zone comes of its tree, never of the classifier (which leaves
        // its files out).
        if (before.path != path || (before.zone == Zone::convertTool) != item.convert ||
            !previous.proves(before, *f.stamp) ||
            claimed[static_cast<std::size_t>(j)].exchange(true))
            return NONE;
        return static_cast<std::int32_t>(j);
    };
    // Reading and decoding are independent per file.
    auto load = [&](std::size_t i) {
        const Item& item = items[i];
        if (const std::int32_t j = same_file(item, item.found->path_in(path_buffer)); j != NONE) {
            // A previous list kept as it is gives copies; one taken over, the files themselves.
            if (take) {
                source[i] = j;
            } else {
                made[i] = std::make_unique<SourceFile>(
                    previous.files_[static_cast<std::size_t>(j)].kept_copy());
                source[i] = MADE;
            }
            return;
        }
        const Found& found = *item.found;
        const std::string found_path = path_buffer;
        const fs::path path(found_path);
        Zone zone;
        if (item.convert) {
            zone = Zone::convertTool;
        } else {
            zone = project.classifier->zone(path);
            if (!kept_zone(zone)) return;
            const std::string ext = lower_ext(found_path);
            if (std::find(SOURCE_EXTS.begin(), SOURCE_EXTS.end(), ext) == SOURCE_EXTS.end()) return;
        }
        std::string rel = rel_of(project.root, path);
        const std::ptrdiff_t j = previous.index(rel);
        const SourceFile* before = j < 0 ? nullptr : &previous.files_[static_cast<std::size_t>(j)];
        if (before && (before->path != found_path || before->zone != zone)) before = nullptr;
        struct stat st {};
        auto now = [&]() -> std::optional<Stamp> {
            if (found.stamp) return found.stamp;
            if (::stat(found_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
            return stamp_of(st);
        };
        std::optional<Stamp> stamp;
        if (before && before->stamp_ && (stamp = now()) && previous.proves(*before, *stamp)) {
            made[i] = std::make_unique<SourceFile>(before->kept_copy());
            source[i] = MADE;
            return;
        }
        const std::uint64_t limit = size_bound(found_path);
        if (found.stamp && found.stamp->size > limit) {
            too_large[i] = 1;
            return;
        }
        std::string bytes;
        if (auto read = ide_vfs::path::read_file_into(found_path, bytes, limit, &st); !read) {
            too_large[i] = read.error() == ide_vfs::path::too_large_error(limit);
            return;
        }
        SourceFile f = SourceFile::from_bytes(std::move(rel), found_path, zone, std::move(bytes));
        f.stamp_ = stamp_of(st);
        // Decoding is deterministic: the same bytes make the text those views were made of.
        if (before && before->digest == f.digest) f.take(before->compact());
        if (parses) adopt_one(f, *parses);
        f.let_go_of_bytes();
        made[i] = std::make_unique<SourceFile>(std::move(f));
        source[i] = MADE;
    };
    each_index(items.size(), parallel, load);

    std::vector<std::uint32_t> kept;
    kept.reserve(items.size());
    for (std::uint32_t i = 0; i < items.size(); ++i)
        if (source[i] != NONE) kept.push_back(i);
    auto rel_at = [&](std::uint32_t i) -> const std::string& {
        return source[i] == MADE ? made[i]->rel
                                 : previous.files_[static_cast<std::size_t>(source[i])].rel;
    };
    // By rel, walk order among equal ones, which `get` relies on. Two previous files of distinct
    // rels are in the order of their places in the previous list: no texts compared, which on a
    // save's pass are thousands of cold ones.
    auto before = [&](std::uint32_t a, std::uint32_t b) {
        if (previous.distinct_rels_ && source[a] >= 0 && source[b] >= 0)
            return source[a] < source[b];
        return rel_at(a) < rel_at(b);
    };
    std::vector<std::uint32_t> order = std::move(kept);
    if (!std::is_sorted(order.begin(), order.end(), before))
        std::stable_sort(order.begin(), order.end(), before);
    for (std::size_t k = 1; k < order.size() && corpus->distinct_rels_; ++k) {
        const std::uint32_t a = order[k - 1], b = order[k];
        if (!(previous.distinct_rels_ && source[a] >= 0 && source[b] >= 0))
            corpus->distinct_rels_ = rel_at(a) != rel_at(b);
    }
    // Mostly the previous files in their places, a few made anew of the same rels: those are
    // put into the previous list, which becomes this one.
    bool in_place = take && order.size() == take->files_.size();
    for (std::size_t k = 0; in_place && k < order.size(); ++k) {
        const std::uint32_t i = order[k];
        in_place = source[i] == static_cast<std::int32_t>(k) ||
                   (source[i] == MADE && made[i]->rel == take->files_[k].rel);
    }
    if (in_place) {
        corpus->files = std::move(take->files_);
        for (std::size_t k = 0; k < order.size(); ++k)
            if (source[order[k]] == MADE) corpus->files[k] = std::move(*made[order[k]]);
    } else {
        corpus->files.reserve(order.size());
        for (std::uint32_t i : order) {
            if (source[i] == MADE)
                corpus->files.push_back(std::move(*made[i]));
            else
                corpus->files.push_back(
                    std::move(take->files_[static_cast<std::size_t>(source[i])]));
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i)
        if (too_large[i])
            corpus->too_large.push_back(rel_of(project.root, items[i].found->path_in(path_buffer)));
    std::sort(corpus->too_large.begin(), corpus->too_large.end());
    corpus->too_large.erase(std::unique(corpus->too_large.begin(), corpus->too_large.end()),
                            corpus->too_large.end());
    // What the walk found, thousands of listings on a big project, is let go of side by side:
    // on this thread alone it held up a save's check.
    std::vector<Run*> runs;
    for (Runs& tree : found)
        for (Run& run : tree)
            runs.push_back(&run);
    each_index(runs.size(), parallel, [&](std::size_t i) { *runs[i] = Run{}; });
    return corpus;
}

bool Corpus::stale() const {
    return std::any_of(files.begin(), files.end(), [](const SourceFile& f) {
        return f.views_->stale.load(std::memory_order_acquire);
    });
}

void Corpus::adopt(const Parses& parses, bool parallel) const {
    each_index(files.size(), parallel, [&](std::size_t i) { adopt_one(files[i], parses); });
}

std::shared_ptr<const Corpus> Corpus::of(fs::path root, Dirs dirs, std::vector<SourceFile> files) {
    auto corpus = std::make_shared<Corpus>();
    corpus->root = std::move(root);
    corpus->dirs = std::move(dirs);
    corpus->files = std::move(files);
    corpus->index_files();
    return corpus;
}

void Corpus::index_files() {
    std::vector<std::uint32_t> all(files.size());
    for (std::uint32_t i = 0; i < all.size(); ++i)
        all[i] = i;
    std::vector<SourceFile> sorted;
    sorted.reserve(files.size());
    for (std::uint32_t i :
         by_rel(all, [&](std::uint32_t k) -> const std::string& { return files[k].rel; }))
        sorted.push_back(std::move(files[i]));
    files = std::move(sorted);
    distinct_rels_ =
        std::adjacent_find(files.begin(), files.end(), [](const auto& a, const auto& b) {
            return a.rel == b.rel;
        }) == files.end();
}

const SourceFile* Corpus::get(std::string_view rel) const {
    // The last of equal rels, as a map filled in this order would keep.
    auto it = std::upper_bound(files.begin(), files.end(), rel,
                               [](std::string_view r, const SourceFile& f) { return r < f.rel; });
    if (it == files.begin() || std::prev(it)->rel != rel) return nullptr;
    return &*std::prev(it);
}

const std::vector<std::pair<std::string, bool>>& Corpus::custom_entries() const {
    custom_once_.call([&] {
        if (dirs.client_dev.empty()) return;
        walk(under(root, dirs.client_dev) / "res" / "custom", [&](const fs::path& p, bool is_dir) {
            custom_entries_.emplace_back(rel_of(root, p), is_dir);
        });
        std::stable_sort(custom_entries_.begin(), custom_entries_.end());
    });
    return custom_entries_;
}

Corpus::LazyCell& Corpus::lazy_cell(std::type_index type) const {
    std::lock_guard lock(lazy_mu_);
    auto& c = lazy_cells_[type];
    if (!c) c = std::make_unique<LazyCell>();
    return *c;
}

std::shared_ptr<void> Corpus::take_carried(std::type_index type) const {
    std::lock_guard lock(lazy_mu_);
    const auto it = carried_.find(type);
    if (it == carried_.end()) return nullptr;
    return std::move(it->second);
}

void Corpus::carry(std::type_index type, std::shared_ptr<void> value) const {
    std::lock_guard lock(lazy_mu_);
    carried_[type] = std::move(value);
}

std::span<const SourceFile> Corpus::files_under(std::string_view dir) const {
    const auto [first, last] = ide_vfs::path::run_starting_with(
        files, dir, [](const SourceFile& f) -> const std::string& { return f.rel; });
    return std::span(files).subspan(first, last - first);
}

std::optional<std::string> Corpus::read_lua(const fs::path& path) {
    // What is left out is said by the program's reporter: nothing else shows it.
    auto bytes = ide_kiv_api::whole_file::read(path, ide_kiv_project::MAX_LUA_FILE_BYTES);
    if (!bytes) return std::nullopt;
    return text::decode(*bytes, text::detect(*bytes)).text;
}

std::vector<fs::path> Corpus::walk_lua_files(const fs::path& dir_path) {
    std::vector<fs::path> out;
    walk(dir_path, [&](const fs::path& p, bool is_dir) {
        if (!is_dir && extension(p.native()) == "lua") out.push_back(p);
    });
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace ide_kiv_rules::corpus
