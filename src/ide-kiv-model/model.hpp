#pragma once
// The project model of the Lua sources: `KivModel::build` walks the layout roots, indexes
// every file (classify, read, decode, guard, parse, extract, bind) and files every fact
// under its key in one ordered index.
//
// Who writes what. `build` sets every member. After it `root`, `options`, `layout`,
// `classifier` and `api` are only read. The updates (`update_file`, `update_buffer`, and
// `index_path`, `insert` and `remove_from_index` they go through) rewrite `files`,
// `file_list`, `skipped`, `index` and `prefix_counts`; a changed trigger guide (`load_tguide`)
// rewrites `catalog` and `tguide_catalog`; a changed official table (`reload_official`) `official`.
// Queries and `diagnose` only read and may run on any thread; an update needs the model to
// itself, so a thread that updates one works on its own copy. The members are public so
// that tests can stage a model field by field.
//
// The build reads, decodes, parses and extracts files on several threads and inserts
// them in walk order, so the model equals the one a single thread builds.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ide-kiv-api/db.hpp"
#include "ide-kiv-model/catalog.hpp"
#include "ide-kiv-model/diagnose/diagnose.hpp"
#include "ide-kiv-model/extract.hpp"
#include "ide-kiv-model/layout.hpp"
#include "ide-kiv-model/official.hpp"
#include "ide-kiv-model/query.hpp"
#include "ide-kiv-model/types.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-vfs/stamp.hpp"

namespace ide_kiv_model {

struct VarKeyInfo {
    std::string key;
    std::uint32_t writes = 0;
    std::uint32_t reads = 0;
    bool pushed = false;
    bool operator==(const VarKeyInfo&) const = default;
};

class KivModel {
public:
    std::filesystem::path root;
    ModelOptions options;
    official::OfficialNames official;
    layout::Layout layout;
    std::shared_ptr<const ide_kiv_project::classify::Classifier> classifier;
    catalog::TriggerCatalog catalog;
    catalog::TriggerCatalog tguide_catalog;
    std::unordered_map<std::string, std::uint32_t> prefix_counts;
    std::map<std::string, std::shared_ptr<const FileModel>> files;
    // The files of `files` in its order, as a list: a pass over every file reads it without
    // walking the tree's nodes all over the heap. The pointers are the files' own, which the
    // copies of a model share.
    struct ListedFile {
        const std::string* path; // the file's path object
        const FileModel* file;
    };
    std::vector<ListedFile> file_list;
    std::map<std::string, SkipReason> skipped;
    // Of each path of `files` and `skipped` whose bytes the model read from disk, and of the
    // trigger guide and the official tables' sources it read besides: their stamp, taken when
    // they were read, and when that was (`ide_vfs::realtime_ns`). None for a path held without
    // its bytes (a configuration file, an excluded or unreadable one) or held as an editor
    // buffer gave it.
    struct ReadStamp {
        ide_vfs::Stamp stamp;
        std::int64_t at = 0;
    };
    std::map<std::string, ReadStamp> stamps;
    // The paths of `files` and `skipped` that an update named where no walk reaches them (a
    // hidden name, a link, a file below a linked folder): a full pass looks at them where they
    // lead, reads a changed one again and drops one no longer a file there, where it drops a
    // path its walks found once and find no more.
    std::set<std::string> named;
    std::map<Key, std::vector<FactRef>> index;
    // The database the extractor reads (the built-in one unless a caller injects another).
    std::shared_ptr<const ide_kiv_api::db::ApiDb> api;

    // `visit`, when given, sees the tree of every file the build parses, from its threads.
    using TreeVisitor = extract::TreeVisitor;
    static KivModel build(const ide_kiv_project::KivProject& project, ModelOptions options,
                          std::shared_ptr<const ide_kiv_api::db::ApiDb> api = nullptr,
                          const TreeVisitor* visit = nullptr);

    // An absolute path, or one relative to the root.
    void index_path(const std::filesystem::path& path);
    std::optional<FileModel> build_file(const std::string& rel, FileKind kind,
                                        std::string_view text, std::uint64_t size);
    // Files the file under its path and its facts under their keys; each fact's key name
    // becomes the index entry's own name object. A key's references keep the order a fresh
    // build files them in (its walks in turn, each depth first by name bytes, the client NPC
    // list last), however the model got there; a file's own ones in fact order.
    void insert(FileModel file);
    std::shared_ptr<const FileModel> remove_from_index(std::string_view rel);
    void derive(FileModel& file) const;
    static std::optional<std::string> rel(const std::filesystem::path& root,
                                          const std::filesystem::path& path);

    void load_tguide();
    void reload_official();
    bool is_official_source(std::string_view rel) const;

    std::vector<VarKeyInfo> var_keys(VarScope scope, VarType vtype) const;
    std::vector<std::pair<VarType, VarKeyInfo>> var_usage(VarScope scope,
                                                          std::string_view key) const;

    // Equal files, facts, records, skips, index, prefix counts, catalogs and tables.
    bool same_as(const KivModel& other) const;

    // What indexing one path gives, computed without touching the model, with the stamp of
    // the bytes it read.
    struct Outcome {
        std::variant<std::monostate, SkipReason, FileModel> result;
        std::optional<ReadStamp> read;
    };
    Outcome prepare(const std::filesystem::path& path, const std::string& rel, FileKind kind) const;

    // The paths a build would read otherwise than the model holds them now: files added under
    // the walked roots, files gone, and files whose stamp does not prove them unchanged since
    // the model read them (`ide_vfs::proves_unchanged`), the trigger guide and the official
    // tables' sources included; sorted, each for `update_file`. Walks the roots and stats
    // their files; reads no bytes. The public-library names and the framework's mode names
    // are read by the build alone, and not looked at.
    std::vector<std::string> changed_on_disk() const;

    // ---- Queries: read only, on any thread; unknown paths or positions give empty answers.
    // Paths are project-relative except where they are named `editor_path`.

    // Navigation (query.cpp).
    std::optional<std::pair<std::shared_ptr<const FileModel>, std::uint32_t>>
    fact_at(std::string_view rel, Position pos) const;
    std::optional<Site> site(const FactRef& ref) const;
    void collect_refs(const Key& key, std::uint8_t flag, std::vector<FactRef>& out) const;
    std::vector<Site> sites_matching(const Key& key, std::uint8_t flag) const;
    std::optional<SymbolAt> symbol_at(const std::filesystem::path& editor_path, Position pos) const;
    std::optional<catalog::DocRef> doc_for(std::string_view trigger,
                                           std::optional<bool> framework) const;
    bool is_public_trigger(std::string_view trigger) const;
    std::uint32_t trigger_handler_files(std::string_view trigger) const;
    JumpResult decide_list(std::vector<Site> sites, std::string_view label) const;
    std::optional<JumpResult> jump_from(const std::filesystem::path& editor_path,
                                        Position pos) const;
    JumpResult trigger_jump(const Fact& fact, const FileModel& file) const;
    std::optional<std::vector<Site>> references(const std::filesystem::path& editor_path,
                                                Position pos, bool include_declarations) const;

    // Symbol search and code lenses (symbols.cpp).
    std::vector<WorkspaceSymbol> workspace_symbols(std::string_view query, std::size_t limit) const;
    std::vector<CodeLens> code_lenses(const std::filesystem::path& editor_path) const;

    // Official tables (lookup.cpp).
    std::optional<RefInfo> ref_info(official::RefTable table, std::string_view text) const;
    std::optional<Location> ref_location(official::RefTable table, std::string_view text) const;
    std::vector<RefCandidate> ref_candidates(official::RefTable table, std::string_view prefix,
                                             std::size_t limit) const;
    std::vector<OfficialRow> official_rows(std::string_view query, std::size_t limit) const;

    // Whole-project summaries (summaries.cpp).
    std::map<std::string, std::vector<Site>> sites_of_kind(KeyTag tag) const;
    std::vector<FormSummary> forms() const;
    std::vector<UiPackageSummary> ui_packages() const;
    std::vector<SyncKeySummary> sync_key_summaries() const;
    std::vector<CallbackFile> callback_files() const;
    std::vector<ConfigSummary> config_summaries() const;
    std::vector<TriggerSummary> trigger_summaries() const;

    // ---- Updates: exclusive access (update.cpp).
    // A file or directory changed, appeared or vanished on disk; absolute or root-relative.
    void update_file(const std::filesystem::path& path);
    // An open editor buffer's decoded text; a text that fails to index keeps the last good
    // model of the path and records why in `skipped`.
    void update_buffer(const std::filesystem::path& editor_path, std::string_view text);

    // ---- Diagnostics (diagnose/): sorted, without adjacent duplicates.
    std::vector<Diag> diagnose() const;
    // The diagnostics of the files `keep` accepts (asked once per project-relative path, on
    // the calling thread): the whole list filtered to them, without diagnosing the others.
    std::vector<Diag> diagnose(const std::function<bool(std::string_view rel)>& keep) const;
    // As `diagnose(keep)` keeping the files that are one of `entries` (project-relative) or
    // below one, found without asking every file.
    std::vector<Diag> diagnose_under(const std::vector<std::string>& entries) const;
    bool has_define(KeyTag tag, std::string_view name) const;

private:
    // The options' library lists as lookup sets, made by build.
    std::shared_ptr<const extract::LibNames> server_lib_names_;
    std::shared_ptr<const extract::LibNames> client_lib_names_;
    // During build only: the pool the extractors share key names through.
    NamePool* build_names_ = nullptr;
    const TreeVisitor* build_visit_ = nullptr;

    std::variant<SkipReason, FileModel> build_file_result(const std::string& rel, FileKind kind,
                                                          std::string_view text,
                                                          std::uint64_t size) const;
    void apply(const std::string& rel, Outcome outcome);
    // The files read besides the roots' files that `stamps` keeps: the trigger guide and the
    // official tables' sources.
    std::vector<std::string> read_besides() const;
    // Their stamps, before they are read.
    void stamp_besides(const std::vector<std::string>& rels);
};

namespace model {

// Every regular file below `dir`, depth first, each directory's entries in byte order of
// their names; hidden names and symbolic links are skipped. `stamps`, when given, gets each
// file's stamp beside it (none when it could not be taken). A Lua name on no regular file (a
// FIFO, a device) is said to the program's reporter (`ide_kiv_api::whole_file`).
void walk(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out,
          std::vector<std::optional<ide_vfs::Stamp>>* stamps = nullptr);

// The business module names the framework's "main" directory assigns ("mode.X =" and
// `mode["X"] =`), following symbolic links but entering no directory twice; a Lua name on no
// regular file is said to the program's reporter.
std::set<std::string> framework_mode_names(const std::filesystem::path& main_dir);

} // namespace model

} // namespace ide_kiv_model
