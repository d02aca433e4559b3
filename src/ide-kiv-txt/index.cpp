/*
 * Builds the cross-file index of an Envir tree and keeps it current as single scripts change. A
 * scan collects the files of the script directories, reads and summarises them in parallel, then
 * inserts the summaries in path order and builds the usage tables. Later changes to a script come
 * through update and reload, which take the old entry's counts out and add the new ones instead of
 * counting everything again. Scripts are stored under their own spelling, and known_paths leads
 * from the lower-cased path to it, so both maps have to change together.
 */
#include "ide-kiv-txt/index.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <variant>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/task_arena.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-api/whole_file.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-txt/parse.hpp"
#include "ide-kiv-txt/text.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_txt::index {

namespace fs = std::filesystem;
namespace uni = ide_core::unicode;
using namespace model;

constexpr std::string_view ROBOT_MANAGE = "Robot_def/RobotManage.txt";

// The labels of a global script can be reached from every other one through global_label_set. The
// slash belongs to each prefix, so a directory whose name merely begins the same way does not
// count.
bool is_global_script(std::string_view rel) {
    if (is_qfunction(rel)) return true;
    const std::string lower = uni::lower_full(rel);
    return lower.starts_with("mapquest_def/") || lower.starts_with("robot_def/");
}

namespace {

// `name` in full lower case into `out`, reusing its storage; ICU only for non-ASCII names.
void lower_into(std::string_view name, std::string& out) {
    // Both branches have to give the key that lower_full gives, because the lookups lower their
    // names with it.
    if (!text::is_ascii(name)) {
        out = uni::lower_full(name);
        return;
    }
    out.assign(name);
    for (char& c : out)
        c = uni::lower_ascii(c);
}

// The entry of `key`, made when missing; the key is copied only then.
template <typename Map> typename Map::mapped_type& entry_of(Map& map, const std::string& key) {
    // lower_bound finds either the entry or the place where it belongs, so one search serves the
    // test and the insertion.
    auto it = map.lower_bound(key);
    if (it == map.end() || it->first != key)
        it = map.emplace_hint(it, key, typename Map::mapped_type{});
    return it->second;
}

} // namespace

namespace {

// A script's FileEntry gathered from its sections and items in document order, from a whole
// document or straight from the parse.
class Summary final : public parse::ItemSink {
public:
    // The lists belong to the thread and may still hold what an earlier summary left, for example
    // when from_text found no content and never called finish. Without clearing, that script's
    // labels and calls would end up in this one.
    Summary() {
        lists_.labels.clear();
        lists_.calls.clear();
        lists_.label_uses.clear();
    }

    // A header without a name still makes the document count as having content; it only adds no
    // label.
    void section(const Section& s) override {
        sectioned_ = true;
        if (!s.label.empty()) lists_.labels.push_back({s.label, s.label_span});
    }

    void item(const Item& item) override {
        // Before the first header only these directives make a file worth indexing. After a header
        // the question is already settled.
        const Directive* d = item.directive();
        if (!sectioned_ && d &&
            (d->kind == DirectiveKind::Call || d->kind == DirectiveKind::Include ||
             d->kind == DirectiveKind::Define || d->kind == DirectiveKind::AutoRun))
            content_ = true;
        if (const Command* c = item.command()) {
            // Uses are kept by argument count: a command written twice with two arguments and once
            // with one gives {1: 1, 2: 2}.
            lower_into(c->name, key_);
            ++entry_of(e_.command_uses, key_)[static_cast<std::uint32_t>(c->args.size())];
        }
        // A dynamic reference holds only the beginning of a name, so counting it would record a
        // name nobody wrote.
        for (const Ref& r : item.refs)
            if (r.kind == RefKind::Var && !r.dynamic) {
                lower_into(r.name, key_);
                ++entry_of(e_.const_uses, key_);
            }
        // The label's span is passed on only when the call has a label; otherwise the field stays
        // empty instead of holding a position without meaning.
        if (d && d->call && d->call->file) {
            const CallTarget& t = *d->call;
            lists_.calls.push_back({*t.file, t.file_span, t.label,
                                    t.label ? std::optional<Span>(t.label_span) : std::nullopt,
                                    t.label_dynamic});
        }
        // A Paren item has its commands, variables and calls counted above but adds no label uses,
        // so this return has to stay below those steps.
        if (item.kind() == ItemKind::Paren) return;
        for (const Ref& r : item.refs)
            if (r.kind == RefKind::Label)
                lists_.label_uses.push_back(
                    {uni::lower_full(r.name), r.file, r.span, r.dynamic, r.double_at});
    }

    // What TxtDoc::has_content says of the document read.
    bool has_content() const { return sectioned_ || content_; }

    // Ends the summary: the entry is moved out, so the object must not be used again. It can only
    // be called on an rvalue, which makes callers write the move.
    FileEntry finish(std::string_view path, std::uint32_t lines) && {
        // The index keeps every summary: exact sizes instead of a grown vector's spare room.
        move_exact(lists_.labels, e_.labels);
        move_exact(lists_.calls, e_.calls);
        move_exact(lists_.label_uses, e_.label_uses);
        // This reads the labels from the entry, so it has to come after they were moved there. Two
        // labels that differ only in case share one element of the set.
        e_.label_set.reserve(e_.labels.size());
        for (const LabelDef& def : e_.labels)
            e_.label_set.insert(uni::lower_full(def.name));
        e_.lines = lines;
        e_.global = is_global_script(path);
        e_.path = std::string(path);
        return std::move(e_);
    }

private:
    // The lists grow here, in storage each thread keeps from script to script.
    struct Lists {
        std::vector<LabelDef> labels;
        std::vector<CallRef> calls;
        std::vector<LabelUse> label_uses;
    };
    static Lists& lists() {
        // Each worker has its own lists, so no lock is needed. Two summaries alive on one thread
        // would mix their entries; one has to be done before the next begins.
        thread_local Lists lists;
        return lists;
    }
    template <typename T> static void move_exact(std::vector<T>& from, std::vector<T>& to) {
        to.reserve(from.size());
        std::move(from.begin(), from.end(), std::back_inserter(to));
        // clear keeps the storage for the next script. The limit after it counts elements, 65536
        // of them, and not bytes.
        from.clear();
        // One huge script must not pin its lists' room on the thread for good.
        if (from.capacity() > (1u << 16)) from.shrink_to_fit();
    }

    // Bound to the lists of the thread that creates the summary, so it has to be filled and
    // finished on that thread.
    Lists& lists_ = lists();
    FileEntry e_;
    std::string key_; // the lower-cased name at hand, its storage reused
    bool sectioned_ = false;
    bool content_ = false;
};

} // namespace

FileEntry FileEntry::from_doc(std::string_view path, const TxtDoc& doc) {
    Summary summary;
    // Every header first: only the labels come from them, and in the same order.
    for (const Section& s : doc.sections)
        summary.section(s);
    // Items ahead of the first header come before those of the sections, which keeps calls and
    // label uses in document order.
    for (const Item& item : doc.items)
        summary.item(item);
    for (const Section& s : doc.sections)
        for (const Item& item : s.items)
            summary.item(item);
    return std::move(summary).finish(path, static_cast<std::uint32_t>(doc.line_starts.size()));
}

// Summarises during the parse, without building a TxtDoc. Nothing comes back for text without a
// header or one of the directives that count, so a plain text file among the scripts gets no
// entry.
std::optional<FileEntry> FileEntry::from_text(std::string_view path, std::string_view text) {
    Summary summary;
    const std::uint32_t lines = parse::parse_into(text, summary);
    if (!summary.has_content()) return std::nullopt;
    return std::move(summary).finish(path, lines);
}

// Turns a call target into the paths to try, in order of preference. "\a\..\b.txt" is reduced to
// "b.txt" and gives QuestDiary/b.txt, b.txt and Market_Def/b.txt.
std::vector<std::string> call_candidates(std::string_view target) {
    std::string s(target);
    std::replace(s.begin(), s.end(), '\\', '/');
    // A NUL or a colon, as in a drive prefix, leaves no candidates, so such a call resolves to
    // nothing.
    if (s.find('\0') != std::string::npos || s.find(':') != std::string::npos) return {};
    // The pieces are views into `s`, which must not change from here on.
    std::vector<std::string_view> kept;
    const std::string_view all = s;
    for (std::size_t start = 0; start <= all.size();) {
        std::size_t end = all.find('/', start);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view piece = all.substr(start, end - start);
        // A ".." with nothing left to take back is dropped: "../../x.txt" becomes "x.txt" and
        // cannot lead above the root.
        if (piece == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!piece.empty() && piece != ".") {
            kept.push_back(piece);
        }
        start = end + 1;
    }
    std::string n;
    for (std::string_view piece : kept) {
        if (!n.empty()) n += '/';
        n += piece;
    }
    return {fmt::format("QuestDiary/{}", n), n, fmt::format("Market_Def/{}", n)};
}

namespace {

struct LuaList {
    std::string rel;
    std::vector<std::string> names;
};
// An empty entry means the file was read but has nothing to index, which is not reported as left
// out.
struct Script {
    std::optional<FileEntry> entry;
};
using Scanned = std::variant<std::monostate, LuaList, Script, LeftOut>;

// `path` relative to `root` as the index names it, or nothing when it is not below.
std::optional<std::string> rel_below(const fs::path& root, const fs::path& path) {
    // A plain comparison of bytes, so the character after the root matters: with the root
    // "/d/Envir" the path "/d/Envir2/a.txt" leaves "2/a.txt", which has no leading slash and is
    // refused.
    const std::string& r = root.native();
    const std::string& p = path.native();
    if (p.size() <= r.size() || !p.starts_with(r)) return std::nullopt;
    std::string_view rest = std::string_view(p).substr(r.size());
    if (!r.ends_with('/')) {
        if (!rest.starts_with('/')) return std::nullopt;
        rest.remove_prefix(1);
    }
    std::string rel = ide_vfs::path::display(rest);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return rel;
}

// Runs on several threads at once, so `cancelled` has to bear concurrent calls. A cancelled scan,
// a file that is no script and a read error other than the size limit all give the empty result;
// only a file that is too large comes back as LeftOut.
Scanned scan_one(const fs::path& root, const fs::path& path,
                 const std::function<bool()>& cancelled) {
    if (cancelled()) return {};
    std::optional<std::string> rel = rel_below(root, path);
    if (!rel) return {};
    constexpr auto LIMIT = MAX_SCRIPT_BYTES;
    auto too_large = [&](const ide_core::IdeError& error) -> Scanned {
        if (error != ide_vfs::path::too_large_error(LIMIT)) return {};
        // The size is for the report only. If stat fails, LIMIT + 1 stands in, the smallest size
        // that is over the limit.
        struct stat st {};
        const std::uint64_t size =
            ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : LIMIT + 1;
        return LeftOut{path, size, std::nullopt};
    };
    // Told apart before the script test, since such a file is parsed as a list of names and never
    // as a script.
    if (is_lua_func_list(*rel)) {
        auto bytes = ide_vfs::path::read_file(path.native(), LIMIT);
        if (!bytes) return too_large(bytes.error());
        return LuaList{std::move(*rel), parse_lua_funcs(text::decode_gbk(*bytes).text)};
    }
    if (is_ignored_path(*rel) || !is_txt_script(*rel)) return {};
    // One buffer per thread: a new one per script would come from fresh pages each time, as
    // the summaries the index keeps take up the memory the last one freed.
    thread_local std::string bytes;
    if (auto read = ide_vfs::path::read_file_into(path.native(), bytes, LIMIT); !read)
        return too_large(read.error());
    Script script{FileEntry::from_text(*rel, text::decode_gbk(bytes).text)};
    // Swapping with an empty string gives the storage back, which clear would not do. Up to 4 MiB
    // stays with the thread for the next file.
    if (bytes.capacity() > (4u << 20)) std::string().swap(bytes);
    return script;
}

// Component by component, each by its bytes.
bool path_less(const fs::path& a, const fs::path& b) {
    return a.compare(b) < 0;
}

} // namespace

TxtIndex TxtIndex::scan(const fs::path& root, unsigned threads, std::vector<LeftOut>* left_out) {
    return scan_cancellable(
        root, [] { return false; }, threads, left_out);
}

// With `threads` 0 TBB chooses the number, and with 1 the files are read on the calling thread.
// Cancelling is asked once per file and raises no error: the index returned then holds just the
// scripts read before, so the caller has to know that it cancelled. A root that cannot be listed
// gives an index without files.
TxtIndex TxtIndex::scan_cancellable(const fs::path& root, const std::function<bool()>& cancelled,
                                    unsigned threads, std::vector<LeftOut>* left_out) {
    std::vector<fs::path> paths, not_regular;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (!ec) {
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::path name = it->path().filename();
            // The lowered display form only decides whether the directory counts; the path is
            // built from the name as it stands on disk.
            if (!is_script_dir(uni::lower_full(ide_vfs::path::display(name.native())))) continue;
            // A script directory itself may be a link; nothing below it is followed.
            std::error_code st_ec;
            if (fs::is_directory(fs::status(root / name, st_ec)) && !st_ec)
                collect_files(root / name, paths, &not_regular);
        }
    }
    // Directory order is up to the file system. Sorting makes the order of insertion, and with it
    // the result, the same from one scan to the next.
    std::stable_sort(paths.begin(), paths.end(), path_less);
    // A script that is no regular file is never read: said to the program's reporter, as the
    // other reads say such a file.
    for (const fs::path& path : not_regular) {
        const std::optional<std::string> rel = rel_below(root, path);
        if (rel && (is_lua_func_list(*rel) || (!is_ignored_path(*rel) && is_txt_script(*rel))))
            ide_kiv_api::whole_file::report_left_out({path, 0, ide_kiv_project::NOT_REGULAR});
    }

    // Every file has its slot before the work starts, so the tasks write without a lock and the
    // sorted order survives them.
    std::vector<Scanned> results(paths.size());
    auto work = [&](std::size_t i) {
        // One script that cannot be indexed (its parse out of memory) costs itself alone.
        try {
            // An exception that left the body would make parallel_for cancel the remaining files
            // and throw to the caller.
            results[i] = scan_one(root, paths[i], cancelled);
        } catch (const std::exception& e) {
            results[i] = LeftOut{paths[i], 0, e.what()};
        } catch (...) {
            results[i] = LeftOut{paths[i], 0, "unknown error"};
        }
    };
    tbb::task_arena arena(threads == 0 ? tbb::task_arena::automatic : static_cast<int>(threads));
    if (threads == 1) {
        for (std::size_t i = 0; i < paths.size(); ++i)
            work(i);
    } else {
        arena.execute([&] { tbb::parallel_for(std::size_t{0}, paths.size(), work); });
    }

    TxtIndex index;
    index.root = root;
    for (Scanned& r : results) {
        // Runs on one thread, as insert changes shared maps. Empty results match no branch, and
        // LeftOut records are dropped when the caller passed no list.
        if (auto* list = std::get_if<LuaList>(&r))
            index.lua_lists[list->rel] = std::move(list->names);
        else if (auto* script = std::get_if<Script>(&r); script && script->entry)
            index.insert(std::move(*script->entry));
        else if (auto* out = std::get_if<LeftOut>(&r); out && left_out)
            left_out->push_back(std::move(*out));
    }
    // The usage tables are built side by side; the arena keeps them to `threads`.
    arena.execute([&] { index.rebuild_usage(); });
    return index;
}

// Replaces an entry of the same path but does not touch the usage tables; callers count its uses
// themselves or call rebuild_usage. The key is copied first so that it does not depend on an entry
// being moved from.
void TxtIndex::insert(FileEntry entry) {
    known_paths[uni::lower_full(entry.path)] = entry.path;
    std::string key = entry.path;
    files.insert_or_assign(std::move(key), std::move(entry));
}

bool TxtIndex::drop_entry(std::string_view rel) {
    auto it = known_paths.find(uni::lower_full(rel));
    if (it == known_paths.end()) return false;
    // The stored spelling is needed to find the file, so it has to be used before the known_paths
    // element that holds it is erased.
    files.erase(it->second);
    known_paths.erase(it);
    return true;
}

// The path may name a Lua list or a script, so both are tried. The tables are counted again only
// when something was really removed.
void TxtIndex::remove(std::string_view path) {
    const std::string rel = envir_relative(path);
    const bool list = lua_lists.erase(rel) > 0;
    const bool entry = drop_entry(rel);
    if (list || entry) rebuild_usage();
}

void TxtIndex::update(std::string_view path, const TxtDoc& doc) {
    // Takes over the spelling already stored, so a script reported in another case replaces its
    // entry instead of adding a second one.
    const std::string rel = known_case(envir_relative(path));
    if (!is_txt_script(rel)) return;
    std::optional<FileEntry> entry;
    // Without content the entry stays empty, and replace_script then only removes the old one.
    if (doc.has_content()) entry = FileEntry::from_doc(rel, doc);
    replace_script(rel, std::move(entry));
}

namespace {

// Adds (`sign` 1) or takes away (-1) one script's uses; a name no file uses any more leaves.
void count_uses(TxtIndex& index, const FileEntry& entry, int sign) {
    // The counts are unsigned, so taking away must undo an earlier addition of the very same
    // entry; otherwise they would wrap round to huge values.
    auto step = [sign](std::uint32_t& n, std::uint32_t by) { n = sign > 0 ? n + by : n - by; };
    for (const auto& [name, by_count] : entry.command_uses) {
        // `u` and `c` refer to elements of the maps, so each erase stands after the last use of
        // its reference.
        Usage& u = index.command_uses[name];
        step(u.files, 1);
        for (const auto& [count, uses] : by_count) {
            step(u.uses, uses);
            UseCount& c = u.args[count];
            step(c.uses, uses);
            step(c.files, 1);
            if (c.files == 0) u.args.erase(count);
        }
        if (u.files == 0) index.command_uses.erase(name);
    }
    for (const auto& [name, uses] : entry.const_uses) {
        UseCount& c = index.const_uses[name];
        step(c.uses, uses);
        step(c.files, 1);
        if (c.files == 0) index.const_uses.erase(name);
    }
}

} // namespace

// The old entry is counted out while it is still in `files`, then dropped, and only then is the
// new one counted and inserted. An empty `entry` amounts to removal.
void TxtIndex::replace_script(const std::string& rel, std::optional<FileEntry> entry) {
    bool globals_changed = false;
    if (auto it = known_paths.find(uni::lower_full(rel)); it != known_paths.end()) {
        if (auto old = files.find(it->second); old != files.end()) {
            count_uses(*this, old->second, -1);
            globals_changed = old->second.global;
        }
        drop_entry(rel);
    }
    if (entry) {
        count_uses(*this, *entry, 1);
        globals_changed = globals_changed || entry->global;
        insert(std::move(*entry));
    }
    // The set does not record how many files define a label, so a single one cannot be taken out.
    // It is built again from all global files, but only if the old or the new entry was global.
    if (!globals_changed) return;
    global_label_set.clear();
    for (const auto& [path, e] : files)
        if (e.global) global_label_set.insert(e.label_set.begin(), e.label_set.end());
}

void TxtIndex::update_lua_funcs(std::string_view path, std::string_view text) {
    lua_lists[envir_relative(path)] = parse_lua_funcs(text);
    // Several lists may hold the same function, so lua_funcs is built again from all of them.
    rebuild_usage();
}

namespace {

// No component of `rel` below its script directory is a symbolic link or missing: the index
// stays inside the tree it scanned.
bool below_without_links(const fs::path& root, std::string_view rel) {
    std::vector<std::string_view> parts = ide_vfs::path::component_views(rel);
    fs::path at = root;
    // The last component is not looked at, since the caller has already examined the file itself,
    // and the first may be a link. For "QuestDiary/sub/a.txt" only "QuestDiary/sub" is checked.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        at /= std::string(parts[i]);
        struct stat st {};
        if (i > 0 && (::lstat(at.c_str(), &st) != 0 || S_ISLNK(st.st_mode))) return false;
    }
    return true;
}

} // namespace

// Brings one path in line with the disk. A file that is gone, is no regular file or no longer
// counts as a script loses its entry, and that is a success. A file over the limit loses it too
// but returns the error. Other read errors leave the old entry in place.
ide_core::Status TxtIndex::reload(std::string_view path) {
    const std::string rel = known_case(envir_relative(path));
    if (!root)
        return ide_core::fail(ide_core::ErrorKind::InvalidInput, "索引没有对应的 Envir 目录");
    // This has to come before the path is joined to the root and looked up on disk.
    if (!is_safe_rel(rel))
        return ide_core::fail(ide_core::ErrorKind::InvalidInput,
                              fmt::format("路径必须是 Envir 下的相对路径：{}", rel));
    const bool lua_list = is_lua_func_list(rel);
    if (is_ignored_path(rel) || (!lua_list && !is_txt_script(rel))) {
        remove(rel);
        return {};
    }
    const fs::path full = *root / rel;
    struct stat st {};
    // lstat does not follow a link in the last component, so a linked script is seen as a link and
    // fails the regular-file test.
    if (::lstat(full.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            remove(rel);
            return {};
        }
        return ide_core::fail_errno(errno);
    }
    if (!S_ISREG(st.st_mode) || !below_without_links(*root, rel)) {
        remove(rel);
        return {};
    }
    auto bytes = ide_vfs::path::read_file(full.native(), MAX_SCRIPT_BYTES);
    if (!bytes) {
        const bool large = bytes.error() == ide_vfs::path::too_large_error(MAX_SCRIPT_BYTES);
        // The file may have vanished since lstat, which is treated like one missing from the
        // start.
        if (large || bytes.error().kind == ide_core::ErrorKind::NotFound) remove(rel);
        if (large) return std::unexpected(bytes.error());
        if (bytes.error().kind == ide_core::ErrorKind::NotFound) return {};
        return std::unexpected(bytes.error());
    }
    const std::string text = text::decode_gbk(*bytes).text;
    if (lua_list) {
        update_lua_funcs(rel, text);
        return {};
    }
    replace_script(rel, FileEntry::from_text(rel, text));
    return {};
}

// The tasks only read `files` and `lua_lists` and fill local tables, which replace the members
// once all are done. The counts have to agree with those count_uses keeps for single changes.
void TxtIndex::rebuild_usage() {
    // Three tables from the same files, each on its own task: none depends on another.
    std::unordered_map<std::string, Usage> commands;
    std::unordered_map<std::string, UseCount> consts;
    std::unordered_set<std::string> globals;
    std::unordered_map<std::string, std::string> funcs;
    tbb::parallel_invoke(
        [&] {
            for (const auto& [rel, entry] : files)
                for (const auto& [name, by_count] : entry.command_uses) {
                    // A file counts once per command and once per argument count. If one file uses
                    // a command twice with two arguments and once with one, and another uses it
                    // once with two, the result is 2 files and 4 uses, with 3 uses in 2 files
                    // under two arguments.
                    Usage& u = commands[name];
                    ++u.files;
                    for (const auto& [count, uses] : by_count) {
                        u.uses += uses;
                        UseCount& c = u.args[count];
                        c.uses += uses;
                        ++c.files;
                    }
                }
        },
        [&] {
            for (const auto& [rel, entry] : files)
                for (const auto& [name, uses] : entry.const_uses) {
                    UseCount& c = consts[name];
                    c.uses += uses;
                    ++c.files;
                }
        },
        [&] {
            for (const auto& [rel, entry] : files)
                if (entry.global) globals.insert(entry.label_set.begin(), entry.label_set.end());
            // The first spelling met is kept when lists name the same function in different case.
            for (const auto& [rel, names] : lua_lists)
                for (const std::string& name : names)
                    funcs.try_emplace(uni::lower_full(name), name);
        });
    command_uses = std::move(commands);
    const_uses = std::move(consts);
    global_label_set = std::move(globals);
    lua_funcs = std::move(funcs);
}

// An unknown path comes back unchanged, so a new script is stored under the spelling given.
std::string TxtIndex::known_case(std::string rel) const {
    auto it = known_paths.find(uni::lower_full(rel));
    return it == known_paths.end() ? rel : it->second;
}

// The pointer leads into the index and must not be kept across a change to it; null means that the
// path is not indexed.
const FileEntry* TxtIndex::file(std::string_view path) const {
    auto it = known_paths.find(uni::lower_full(envir_relative(path)));
    if (it == known_paths.end()) return nullptr;
    auto entry = files.find(it->second);
    return entry == files.end() ? nullptr : &entry->second;
}

// The first candidate the index knows decides: a target found under both QuestDiary and Market_Def
// means the one in QuestDiary.
const FileEntry* TxtIndex::resolve_call(std::string_view target) const {
    for (const std::string& candidate : call_candidates(target)) {
        auto it = known_paths.find(uni::lower_full(candidate));
        if (it == known_paths.end()) continue;
        auto entry = files.find(it->second);
        return entry == files.end() ? nullptr : &entry->second;
    }
    return nullptr;
}

std::vector<std::pair<const FileEntry*, const LabelDef*>>
TxtIndex::global_labels(std::string_view label) const {
    const std::string key = uni::lower_full(label);
    return global_labels_where(
        [&](const LabelDef& def) { return uni::lower_full(def.name) == key; });
}

// Null means no indexed script uses the command. Unlike const_usage, which returns a copy, this
// points into the table and ends with the next rebuild.
const Usage* TxtIndex::command_usage(std::string_view name) const {
    auto it = command_uses.find(uni::lower_full(name));
    return it == command_uses.end() ? nullptr : &it->second;
}

std::optional<UseCount> TxtIndex::const_usage(std::string_view name) const {
    auto it = const_uses.find(uni::lower_full(name));
    if (it == const_uses.end()) return std::nullopt;
    return it->second;
}

bool TxtIndex::has_lua_func(std::string_view name) const {
    return lua_funcs.contains(uni::lower_full(name));
}

std::vector<std::string> TxtIndex::lua_func_names() const {
    // The hash map has no useful order, so the pairs are sorted by their lower-cased key. Keys are
    // unique, so the spelling never decides the order.
    std::vector<std::pair<std::string, std::string>> sorted(lua_funcs.begin(), lua_funcs.end());
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> out;
    out.reserve(sorted.size());
    for (auto& [key, name] : sorted)
        out.push_back(std::move(name));
    return out;
}

} // namespace ide_kiv_txt::index
