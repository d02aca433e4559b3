#include "ide-kiv-model/model.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-api/whole_file.hpp"
#include "ide-kiv-model/extract.hpp"
#include "ide-kiv-model/fill.hpp"
#include "ide-kiv-model/text.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-project/libs.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_model {

namespace fs = std::filesystem;
using ide_kiv_project::classify::Zone;

namespace {

void append_missing(std::vector<std::string>& into, const std::vector<std::string>& from) {
    for (const auto& n : from) {
        if (std::find(into.begin(), into.end(), n) == into.end()) into.push_back(n);
    }
}

std::uint8_t config_kind(FileKindTag t) {
    switch (t) {
    case FileKindTag::ServerConfig:
        return fact_kind::CONFIG_SERVER;
    case FileKindTag::ClientConfig:
        return fact_kind::CONFIG_CLIENT;
    default:
        return fact_kind::CONFIG_WORKBOOK;
    }
}

// Exactly "lua" after the last "."; ".lua" alone has none.
bool lua_name(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "lua";
}

// What a listing types as no regular file, no directory and no link.
bool not_regular(unsigned char type) {
    return type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK;
}

bool ident_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::size_t skip_white(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        auto sc = ide_core::unicode::decode_at(s, i);
        if (!ide_core::unicode::is_white_space(sc.value)) break;
        i += sc.size;
    }
    return i;
}

// "=" that is not "==".
bool single_equals(std::string_view s, std::size_t i) {
    return i < s.size() && s[i] == '=' && (i + 1 >= s.size() || s[i + 1] != '=');
}

void scan_mode_names(std::string_view text, std::set<std::string>& names) {
    std::size_t from = 0;
    while (true) {
        auto at = text.find("mode", from);
        if (at == std::string_view::npos) return;
        from = at + 4;
        if (at > 0) {
            char b = text[at - 1];
            if (ident_byte(b) || b == '.') continue;
        }
        std::size_t i = at + 4;
        if (i < text.size() && text[i] == '.') {
            std::size_t j = i + 1;
            while (j < text.size() && ident_byte(text[j]))
                ++j;
            if (j == i + 1) continue;
            if (single_equals(text, skip_white(text, j)))
                names.emplace(text.substr(i + 1, j - i - 1));
        } else if (text.substr(i, 2) == "[\"") {
            auto close = text.find('"', i + 2);
            if (close == std::string_view::npos || close + 1 >= text.size() ||
                text[close + 1] != ']')
                continue;
            if (close == i + 2) continue;
            if (single_equals(text, skip_white(text, close + 2)))
                names.emplace(text.substr(i + 2, close - i - 2));
        }
    }
}

// Where a fresh build files a path: after the files of earlier walks, and under nested slots
// by the last walk that finds it, as that walk indexes it again.
constexpr int UNWALKED = 6;
struct WalkPlace {
    int walk = UNWALKED;
    std::string_view rel;
};

WalkPlace walk_place(const layout::Layout& l, std::string_view rel) {
    WalkPlace place{UNWALKED, rel};
    int walk = 0;
    for (const auto* slot : l.walked_slots()) {
        if (*slot && layout::strip(rel, **slot)) place.walk = walk;
        ++walk;
    }
    if (l.client_npc_list && rel == *l.client_npc_list) place.walk = walk;
    return place;
}

// One walk goes depth first with each directory's names in byte order: a "/" ends a name, so
// it comes before every byte a longer name could go on with. Paths no walk reaches (only a
// hand-made model has them) keep the order they were inserted in, after all others.
bool walks_before(const WalkPlace& a, const WalkPlace& b) {
    if (a.walk != b.walk) return a.walk < b.walk;
    if (a.walk == UNWALKED) return false;
    auto [ia, ib] = std::mismatch(a.rel.begin(), a.rel.end(), b.rel.begin(), b.rel.end());
    if (ib == b.rel.end()) return false;
    if (ia == a.rel.end()) return true;
    auto byte = [](char c) { return c == '/' ? 0u : static_cast<unsigned char>(c) + 1u; };
    return byte(*ia) < byte(*ib);
}

// The model's file list made from its tree at once: a build files its files in walk order,
// which differs from path order, and would move the list's tail on and on.
void list_files(KivModel& m) {
    m.file_list.clear();
    m.file_list.reserve(m.files.size());
    for (const auto& [path, file] : m.files)
        m.file_list.push_back({file->path.get(), file.get()});
}

// The index's lists grow by doubling while a build files its files: they are sized once at
// its end, not per file.
void fit_lists(std::map<Key, std::vector<FactRef>>& index) {
    for (auto& [key, refs] : index)
        refs.shrink_to_fit();
}

} // namespace

// ---------------------------------------------------------------- walks

void model::walk(const fs::path& dir, std::vector<fs::path>& out,
                 std::vector<std::optional<ide_vfs::Stamp>>* stamps) {
    std::vector<ide_vfs::path::DirEntry> entries;
    // By entry, when asked: stat(2) in the open directory costs less than by the whole path.
    std::vector<std::optional<ide_vfs::Stamp>> stamped;
    {
        auto listing = ide_vfs::path::Dir::open(dir.native());
        if (!listing) return;
        entries = listing->entries();
        // Read as lossy UTF-8 a name starts with "." exactly when its first byte is one.
        std::erase_if(entries, [](const auto& e) { return e.name.starts_with('.'); });
        if (stamps) stamped.resize(entries.size());
        // The listing's types spare a stat of each entry; a file system that gives none is
        // asked while the directory is open. Closed before the walk goes deeper.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            auto& e = entries[i];
            struct stat st {};
            if (e.type == DT_UNKNOWN && listing->stat_at(e.name, st, false)) {
                e.type = IFTODT(st.st_mode);
                if (stamps && e.type == DT_REG) stamped[i] = ide_vfs::stamp_of(st);
            } else if (stamps && e.type == DT_REG && listing->stat_at(e.name, st, false) &&
                       S_ISREG(st.st_mode)) {
                stamped[i] = ide_vfs::stamp_of(st);
            }
        }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (e.type == DT_REG) {
            out.push_back(dir / e.name);
            if (stamps) stamps->push_back(stamped[i]);
        } else if (e.type == DT_DIR) {
            walk(dir / e.name, out, stamps);
        } else if (not_regular(e.type) && lua_name(e.name)) {
            // Never read, so no read says it: said here, once over the walks.
            ide_kiv_api::whole_file::report_left_out(
                {dir / e.name, 0, ide_kiv_project::NOT_REGULAR});
        }
    }
}

std::set<std::string> model::framework_mode_names(const fs::path& main_dir) {
    std::set<std::string> names;
    // A link cycle (main/x -> ..) must not make the scan run forever.
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<fs::path> stack{main_dir};
    while (!stack.empty()) {
        fs::path dir = std::move(stack.back());
        stack.pop_back();
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !visited.emplace(st.st_dev, st.st_ino).second)
            continue;
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const auto& p = it->path();
            std::error_code sec;
            auto status = fs::status(p, sec);
            if (sec) continue;
            if (fs::is_directory(status)) {
                stack.push_back(p);
                continue;
            }
            if (!lua_name(p.filename().native())) continue;
            if (!fs::is_regular_file(status)) {
                // A FIFO or a device: never opened, said as the other reads say it.
                ide_kiv_api::whole_file::report_left_out({p, 0, ide_kiv_project::NOT_REGULAR});
                continue;
            }
            // One past the bound is said to the program's reporter, as the catalog's reads are.
            auto bytes = ide_kiv_api::whole_file::read(p, ide_kiv_project::MAX_LUA_FILE_BYTES);
            if (!bytes) continue;
            scan_mode_names(ide_kiv_project::libs::decode_bom_or_gbk(*bytes), names);
        }
    }
    return names;
}

// ---------------------------------------------------------------- build

KivModel KivModel::build(const ide_kiv_project::KivProject& project, ModelOptions options,
                         std::shared_ptr<const ide_kiv_api::db::ApiDb> api,
                         const TreeVisitor* visit) {
    KivModel m;
    m.layout = layout::Layout::from_roles(project.config.roles);
    // The walks of the layout's roots are the longest of what comes before the parse: on the
    // pool, while this thread reads the libraries, the trigger guide and the official names.
    const auto slots = m.layout.walked_slots();
    std::array<std::vector<fs::path>, slots.size()> walked;
    tbb::task_group walks;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!*slots[i]) continue;
        auto walk = [&, i] { model::walk(project.root / **slots[i], walked[i]); };
        if (options.threads == 1)
            walk();
        else
            walks.run(walk);
    }
    const auto& roles = project.config.roles;
    // The library files left out for their size are said as every other read's are.
    std::vector<ide_kiv_project::LeftOut> libs_left_out;
    std::vector<std::string> server = project.config.model.server_libs;
    if (roles.server_kiv) {
        append_missing(server,
                       ide_kiv_project::libs::scan(project.root / (*m.layout.server_dev + "/公共"),
                                                   true, &libs_left_out));
    }
    std::vector<std::string> client = project.config.model.client_libs;
    if (roles.client_dev) {
        append_missing(
            client, ide_kiv_project::libs::scan(project.root / (*m.layout.client_dev + "/public"),
                                                false, &libs_left_out));
    }
    for (const auto& file : libs_left_out)
        ide_kiv_api::whole_file::report_left_out({file.path, file.bytes, file.bound});
    append_missing(options.server_libs, server);
    append_missing(options.client_libs, client);
    m.server_lib_names_ = std::make_shared<const extract::LibNames>(options.server_libs);
    m.client_lib_names_ = std::make_shared<const extract::LibNames>(options.client_libs);

    m.root = project.root;
    m.options = std::move(options);
    m.classifier = project.classifier;
    m.api = api ? std::move(api) : ide_kiv_api::db::ApiDb::builtin();
    m.load_tguide();
    std::optional<std::string> official_dir;
    if (roles.client_dev) official_dir = *roles.client_dev + "/scripts/game_config";
    m.stamp_besides(official::source_paths(m.layout));
    m.official = official::load(m.root, official_dir, m.layout.framework);
    if (m.layout.framework) {
        m.official.mode_names.merge(
            model::framework_mode_names(m.root / (*m.layout.framework + "/main")));
    }

    walks.wait();
    std::vector<fs::path> paths;
    for (auto& found : walked)
        paths.insert(paths.end(), std::make_move_iterator(found.begin()),
                     std::make_move_iterator(found.end()));
    if (m.layout.client_npc_list) paths.push_back(m.root / *m.layout.client_npc_list);

    // Sequential: the relative paths and the kinds (the UI package test touches the disk).
    std::vector<std::string> rels(paths.size());
    std::vector<FileKind> kinds(paths.size());
    const std::string root_text = m.root.native();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        rels[i] = ide_vfs::path::rel_or_display_slashed(root_text, paths[i].native());
        kinds[i] = m.layout.kind_of(m.root, rels[i]);
    }
    // Read, decode, guard, parse, extract and bind each file on the workers; the calling
    // stage files the results one by one in walk order while later files are still parsed.
    NamePool pool;
    m.build_names_ = &pool;
    m.build_visit_ = visit;
    if (m.options.threads == 1) {
        for (std::size_t i = 0; i < paths.size(); ++i)
            m.apply(rels[i], m.prepare(paths[i], rels[i], kinds[i]));
        m.build_names_ = nullptr;
        m.build_visit_ = nullptr;
        fit_lists(m.index);
        list_files(m);
        return m;
    }
    int threads =
        m.options.threads == 0 ? tbb::task_arena::automatic : static_cast<int>(m.options.threads);
    tbb::task_arena arena(threads);
    arena.execute([&] {
        // A large file's parse holds the parse budget, and the next one waits for it: were
        // they among the others, each would hold a worker waiting while the one parsed walks
        // its tree on the pool. Two tasks beside the others prepare them in turn (while one
        // parses, the other reads and decodes the next, then waits), and each is filed in its
        // place. The lane's tasks may never start (one thread, every worker busy elsewhere):
        // a large file the lane has not taken when its turn comes is prepared by the filing
        // stage itself, which waits only for one a running task holds.
        std::vector<char> large(paths.size(), 0);
        tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
            struct stat st {};
            large[i] = ::stat(paths[i].c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                       static_cast<std::size_t>(st.st_size) >= lua::LARGE_TEXT;
        });
        std::vector<std::optional<Outcome>> prepared(paths.size());
        std::vector<std::atomic<bool>> taken(paths.size());
        std::exception_ptr failed;
        std::atomic<bool> stop{false};
        std::mutex prepared_mutex;
        std::condition_variable prepared_cv;
        std::vector<std::size_t> large_ones;
        for (std::size_t i = 0; i < paths.size(); ++i)
            if (large[i]) large_ones.push_back(i);
        std::atomic<std::size_t> next_large{0};
        // Isolated: while its parse waits, this thread takes up no filing stage, which could
        // wait for the file beneath it.
        auto prepare_alone = [&](std::size_t i) {
            return tbb::this_task_arena::isolate(
                [&] { return m.prepare(paths[i], rels[i], kinds[i]); });
        };
        auto prepare_large = [&] {
            try {
                for (std::size_t k; !stop.load() && (k = next_large++) < large_ones.size();) {
                    const std::size_t i = large_ones[k];
                    if (taken[i].exchange(true)) continue;
                    Outcome out = prepare_alone(i);
                    std::lock_guard lock(prepared_mutex);
                    prepared[i] = std::move(out);
                    prepared_cv.notify_all();
                }
            } catch (...) {
                std::lock_guard lock(prepared_mutex);
                if (!failed) failed = std::current_exception();
                prepared_cv.notify_all();
            }
        };
        tbb::task_group lane;
        lane.run(prepare_large);
        lane.run(prepare_large);
        // The filing stage takes a large file's turn; what the lane threw fails the build.
        auto take_prepared = [&](std::size_t i) {
            if (!taken[i].exchange(true)) return prepare_alone(i);
            std::unique_lock lock(prepared_mutex);
            prepared_cv.wait(lock, [&] { return prepared[i].has_value() || failed; });
            if (!prepared[i]) std::rethrow_exception(failed);
            return std::move(*prepared[i]);
        };
        std::size_t next = 0;
        // No cap on the files in flight: a capped pipeline stalls behind one large file until
        // it is filed, and the results waiting their turn are what the model keeps anyway.
        auto tokens = std::max<std::size_t>(paths.size(), 1);
        try {
            tbb::parallel_pipeline(
                tokens,
                tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                                    [&](tbb::flow_control& fc) -> std::size_t {
                                                        if (next == paths.size()) fc.stop();
                                                        return next++;
                                                    }) &
                    tbb::make_filter<std::size_t, std::pair<std::size_t, Outcome>>(
                        tbb::filter_mode::parallel,
                        [&](std::size_t i) {
                            if (large[i]) return std::pair{i, Outcome{}};
                            return std::pair{i, m.prepare(paths[i], rels[i], kinds[i])};
                        }) &
                    tbb::make_filter<std::pair<std::size_t, Outcome>, void>(
                        tbb::filter_mode::serial_in_order, [&](std::pair<std::size_t, Outcome> r) {
                            if (large[r.first]) r.second = take_prepared(r.first);
                            m.apply(rels[r.first], std::move(r.second));
                        }));
        } catch (...) {
            stop = true;
            lane.wait();
            throw;
        }
        lane.wait();
    });
    m.build_names_ = nullptr;
    m.build_visit_ = nullptr;
    fit_lists(m.index);
    list_files(m);
    return m;
}

KivModel::Outcome KivModel::prepare(const fs::path& path, const std::string& rel,
                                    FileKind kind) const {
    switch (kind.tag) {
    case FileKindTag::NpcWorkbook:
    case FileKindTag::TguideFile:
    case FileKindTag::Ignored:
        return {std::monostate{}, {}};
    case FileKindTag::ServerConfig:
    case FileKindTag::ClientConfig:
    case FileKindTag::ConfigWorkbook: {
        FileModel file;
        file.path = std::make_shared<const std::string>(rel);
        Fact f;
        f.key = {KeyTag::Config, kind.name};
        f.rank = 2;
        f.role = ROLE_DEFINITION;
        f.kind = config_kind(kind.tag);
        file.facts.facts.push_back(std::move(f));
        file.own_facts = 1;
        file.kind = std::move(kind);
        return {std::move(file), {}};
    }
    default:
        break;
    }
    ide_kiv_project::classify::FileClass cls;
    if (classifier) cls = classifier->classify(path);
    if (cls.zone == Zone::foreign || cls.zone == Zone::serverFramework ||
        cls.zone == Zone::clientFramework || cls.zone == Zone::credential) {
        return {SkipReason::ZoneExcluded, {}};
    }
    if (cls.excluded) return {SkipReason::Excluded, {}};
    // Taken before the stat of the open file, which comes before its bytes are read.
    const std::int64_t read_at = ide_vfs::realtime_ns();
    std::string bytes;
    struct stat st {};
    constexpr auto LIMIT = ide_kiv_project::MAX_LUA_FILE_BYTES;
    if (auto got = ide_vfs::path::read_file_into(path.string(), bytes, LIMIT, &st); !got)
        return {got.error() == ide_vfs::path::too_large_error(LIMIT) ? SkipReason::TooLarge
                                                                     : SkipReason::Unreadable,
                {}};
    const ReadStamp read{ide_vfs::stamp_of(st), read_at};
    std::string text = text::decode(
        bytes, cls.encoding ? std::optional<std::string_view>(*cls.encoding) : std::nullopt);
    auto result = build_file_result(rel, std::move(kind), text, bytes.size());
    if (auto* skip = std::get_if<SkipReason>(&result)) return {*skip, read};
    return {std::move(std::get<FileModel>(result)), read};
}

void KivModel::apply(const std::string& rel, Outcome outcome) {
    skipped.erase(rel);
    remove_from_index(rel);
    if (auto* skip = std::get_if<SkipReason>(&outcome.result)) {
        skipped[rel] = *skip;
    } else if (auto* file = std::get_if<FileModel>(&outcome.result)) {
        insert(std::move(*file));
    }
    if (outcome.read)
        stamps.insert_or_assign(rel, *outcome.read);
    else
        stamps.erase(rel);
}

void KivModel::index_path(const fs::path& path) {
    auto r = rel(root, path);
    if (!r) return;
    fs::path full = path.is_absolute() ? path : root / path;
    auto kind = layout.kind_of(root, *r);
    apply(*r, prepare(full, *r, std::move(kind)));
}

std::variant<SkipReason, FileModel> KivModel::build_file_result(const std::string& rel,
                                                                FileKind kind,
                                                                std::string_view text,
                                                                std::uint64_t size) const {
    // An editor buffer past the bound: its size alone tells, before any pass over it.
    if (size > ide_kiv_project::MAX_LUA_FILE_BYTES) return SkipReason::TooLarge;
    if (LineIndex(text).longest_line() > options.max_line_len) return SkipReason::LineTooLong;
    static const extract::LibNames NONE;
    const auto& names = kind.server_side() ? server_lib_names_ : client_lib_names_;
    extract::FileInput in{rel, kind, text, names ? *names : NONE, build_names_, build_visit_};
    auto out = extract::extract_file(in, *api);
    if (!out) return SkipReason::Unparseable;
    FileModel file;
    file.path = std::make_shared<const std::string>(rel);
    file.kind = std::move(kind);
    file.facts = std::move(out->facts);
    file.own_facts = static_cast<std::uint32_t>(file.facts.facts.size());
    file.size = size;
    file.extra = std::move(out->extra);
    derive(file);
    // Sized where it is made (on the build's workers) so that filing it finds nothing to do.
    file.shrink_to_fit();
    return file;
}

std::optional<FileModel> KivModel::build_file(const std::string& rel, FileKind kind,
                                              std::string_view text, std::uint64_t size) {
    auto result = build_file_result(rel, std::move(kind), text, size);
    if (auto* skip = std::get_if<SkipReason>(&result)) {
        skipped[rel] = *skip;
        return std::nullopt;
    }
    return std::move(std::get<FileModel>(result));
}

void KivModel::derive(FileModel& file) const {
    if (file.kind.tag != FileKindTag::TriggerFile || !file.extra.trigger_binding) return;
    const auto& binding = *file.extra.trigger_binding;
    std::string name;
    std::string note;
    if (auto it = catalog.by_cn_name.find(file.kind.name);
        it != catalog.by_cn_name.end() && catalog.entries.contains(it->second)) {
        name = catalog.entries.at(it->second).name;
        note = "文件名对应 tguide";
    } else if (binding.trigger) {
        name = *binding.trigger;
        note = "文件内 trigger=";
    } else {
        return;
    }
    Fact f;
    f.key = {KeyTag::Trigger, std::move(name)};
    f.range = binding.main.value_or(Range{});
    f.rank = binding.main ? 2 : 1;
    f.role = ROLE_LISTEN;
    f.kind = fact_kind::TRIGGER_FILE;
    file.facts.set_handler(f, HandlerRef{"main", std::nullopt, std::nullopt, binding.main});
    file.facts.set_detail(f, binding.main ? note : note + "；没有 function main");
    file.facts.facts.push_back(std::move(f));
}

void KivModel::insert(FileModel file) {
    // Each key's list stays in the order a fresh build files its files, whatever order the
    // updates came in: queries settle ties by the earlier reference. A build files in that
    // order, so its references go to the end after one comparison with the last file, which
    // is mostly the one the previous key's comparison met.
    //
    // A file replaced takes its references along: every reference holds the path object of
    // the file filed under its path, which is all `remove_from_index` compares.
    if (files.contains(*file.path)) remove_from_index(*file.path);
    const WalkPlace place = walk_place(layout, *file.path);
    const std::string* known_before = nullptr;
    auto goes_last = [&](const std::vector<FactRef>& refs) {
        if (refs.empty()) return true;
        const std::string* last = refs.back().path.get();
        if (last == file.path.get() || last == known_before) return true;
        if (!walks_before(walk_place(layout, *last), place)) return false;
        known_before = last;
        return true;
    };
    using Entry = decltype(index)::iterator;
    std::vector<std::pair<Entry, std::uint32_t>> within;
    // A build sizes the lists once at its end, and its files were sized on its workers; an
    // update gives back what it grew at once.
    const bool building = build_names_ != nullptr;
    std::vector<Entry> grown;
    if (!building) file.shrink_to_fit();
    auto& facts = file.facts.facts;
    for (std::uint32_t i = 0; i < facts.size(); ++i) {
        auto [entry, fresh] = index.try_emplace(facts[i].key);
        if (!building) grown.push_back(entry);
        if (!fresh) facts[i].key.name = entry->first.name;
        if (goes_last(entry->second))
            entry->second.push_back({file.path, i, facts[i].role});
        else
            within.emplace_back(entry, i);
        if (facts[i].is_prefix()) ++prefix_counts[facts[i].key.name.str()];
    }
    // The rest, one insertion per key, the file's references in fact order.
    std::stable_sort(within.begin(), within.end(),
                     [](const auto& a, const auto& b) { return &*a.first < &*b.first; });
    for (std::size_t from = 0; from < within.size();) {
        auto& refs = within[from].first->second;
        std::size_t to = from;
        std::vector<FactRef> mine;
        for (; to < within.size() && within[to].first == within[from].first; ++to)
            mine.push_back({file.path, within[to].second, facts[within[to].second].role});
        auto at = std::upper_bound(refs.begin(), refs.end(), place,
                                   [&](const WalkPlace& p, const FactRef& r) {
                                       return walks_before(p, walk_place(layout, *r.path));
                                   });
        refs.insert(at, mine.begin(), mine.end());
        from = to;
    }
    auto by_node = [](const Entry& a, const Entry& b) { return &*a < &*b; };
    std::sort(grown.begin(), grown.end(), by_node);
    grown.erase(std::unique(grown.begin(), grown.end()), grown.end());
    for (Entry entry : grown)
        entry->second.shrink_to_fit();
    auto path = file.path;
    auto& filed = files[*path];
    filed = std::make_shared<const FileModel>(std::move(file));
    if (building) return; // listed at the build's end
    auto at = file_list.end();
    if (!file_list.empty() && *file_list.back().path >= *path)
        at =
            std::lower_bound(file_list.begin(), file_list.end(), *path,
                             [](const ListedFile& f, const std::string& p) { return *f.path < p; });
    file_list.insert(at, ListedFile{filed->path.get(), filed.get()});
}

std::shared_ptr<const FileModel> KivModel::remove_from_index(std::string_view rel) {
    auto it = files.find(std::string(rel));
    if (it == files.end()) return nullptr;
    auto file = std::move(it->second);
    files.erase(it);
    auto listed = std::lower_bound(
        file_list.begin(), file_list.end(), rel,
        [](const ListedFile& f, std::string_view p) { return std::string_view(*f.path) < p; });
    if (listed != file_list.end() && listed->file == file.get()) file_list.erase(listed);
    // A key's list can hold a large share of the project's facts (a common call), and a
    // file often has many facts of one key: sweep each key's list once.
    std::vector<decltype(index)::iterator> entries;
    entries.reserve(file->facts.facts.size());
    for (const auto& f : file->facts.facts) {
        if (auto entry = index.find(f.key); entry != index.end()) entries.push_back(entry);
    }
    auto by_node = [](const auto& a, const auto& b) { return &*a < &*b; };
    std::sort(entries.begin(), entries.end(), by_node);
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    // Lists keep their room: an update files the file again at once, and a common key's
    // list would be copied twice over for nothing.
    for (auto entry : entries) {
        std::erase_if(entry->second, [&](const FactRef& r) { return r.path == file->path; });
        if (entry->second.empty()) index.erase(entry);
    }
    for (const auto& f : file->facts.facts) {
        if (f.is_prefix()) {
            auto pc = prefix_counts.find(f.key.name.str());
            if (pc != prefix_counts.end() && --pc->second == 0) prefix_counts.erase(pc);
        }
    }
    return file;
}

std::optional<std::string> KivModel::rel(const fs::path& root, const fs::path& path) {
    if (path.empty()) return std::string();
    if (!path.native().starts_with('/'))
        return ide_vfs::path::rel_or_display_slashed("/", path.native()); // never within "/"
    auto p = path.lexically_normal();
    auto r = root.lexically_normal();
    if (!ide_vfs::path::is_within(p.native(), r.native())) return std::nullopt;
    return ide_vfs::path::rel_or_display_slashed(r.native(), p.native());
}

void KivModel::load_tguide() {
    if (layout.framework) stamp_besides({fill("{}/main/tguide.lua", {*layout.framework})});
    tguide_catalog = catalog::load_tguide(root, layout.framework, classifier.get());
    catalog = tguide_catalog;
    if (options.extra_catalog) catalog.merge(*options.extra_catalog);
}

void KivModel::reload_official() {
    stamp_besides(official::source_paths(layout));
    auto fresh = official::load(root, official::official_dir(layout), layout.framework);
    fresh.mode_names.merge(official.mode_names);
    official = std::move(fresh);
}

std::vector<std::string> KivModel::read_besides() const {
    std::vector<std::string> out = official::source_paths(layout);
    if (layout.framework) out.push_back(fill("{}/main/tguide.lua", {*layout.framework}));
    return out;
}

void KivModel::stamp_besides(const std::vector<std::string>& rels) {
    for (const std::string& rel : rels) {
        const std::int64_t at = ide_vfs::realtime_ns();
        struct stat st {};
        if (::stat((root / rel).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            stamps.insert_or_assign(rel, ReadStamp{ide_vfs::stamp_of(st), at});
        else
            stamps.erase(rel);
    }
}

bool KivModel::is_official_source(std::string_view rel) const {
    return official::is_official_source(layout, rel);
}

std::vector<VarKeyInfo> KivModel::var_keys(VarScope scope, VarType vtype) const {
    std::map<std::string, VarKeyInfo> keys;
    for (const auto& [path, file] : files) {
        for (const auto& v : file->extra.vars) {
            if (v.scope != scope || v.vtype != vtype || v.partial) continue;
            auto& info = keys[v.key];
            info.key = v.key;
            if (v.write) {
                ++info.writes;
                info.pushed = info.pushed || v.push;
            } else {
                ++info.reads;
            }
        }
    }
    std::vector<VarKeyInfo> out;
    for (auto& [k, info] : keys)
        out.push_back(std::move(info));
    return out;
}

std::vector<std::pair<VarType, VarKeyInfo>> KivModel::var_usage(VarScope scope,
                                                                std::string_view key) const {
    std::vector<std::pair<VarType, VarKeyInfo>> out;
    for (std::uint8_t t = 0; t <= static_cast<std::uint8_t>(VarType::Big); ++t) {
        for (auto& info : var_keys(scope, static_cast<VarType>(t))) {
            if (info.key == key) out.emplace_back(static_cast<VarType>(t), std::move(info));
        }
    }
    return out;
}

bool KivModel::same_as(const KivModel& o) const {
    if (files.size() != o.files.size() || skipped != o.skipped ||
        prefix_counts != o.prefix_counts || layout != o.layout || official != o.official ||
        catalog != o.catalog || tguide_catalog != o.tguide_catalog ||
        index.size() != o.index.size()) {
        return false;
    }
    for (auto a = files.begin(), b = o.files.begin(); a != files.end(); ++a, ++b) {
        if (a->first != b->first || !a->second->same_as(*b->second)) return false;
    }
    auto listed = [](const KivModel& m) {
        if (m.file_list.size() != m.files.size()) return false;
        auto l = m.file_list.begin();
        for (const auto& [path, file] : m.files) {
            if (*l->path != path || l->file != file.get()) return false;
            ++l;
        }
        return true;
    };
    if (!listed(*this) || !listed(o)) return false;
    for (auto a = index.begin(), b = o.index.begin(); a != index.end(); ++a, ++b) {
        if (a->first != b->first || a->second.size() != b->second.size()) return false;
        for (std::size_t i = 0; i < a->second.size(); ++i) {
            if (*a->second[i].path != *b->second[i].path ||
                a->second[i].index != b->second[i].index || a->second[i].role != b->second[i].role)
                return false;
        }
    }
    return true;
}

} // namespace ide_kiv_model
