#pragma once
// One check run's view of the project: the text sources the rules read (each read once,
// decoded, its lexical views and call index built on first use), the configuration
// workbooks, the custom resource entries and the twelve role directories. Plus the path
// helpers the rule families share: the sorted walk, root-relative texts, directory texts.
// A corpus built on what the previous run's corpus left (`Previous`: each file's digest, stamp
// and compact views) takes over the views of every file whose path, zone and bytes are
// unchanged, so a rerun after a few edits parses only the edited files; a file whose stamp
// proves it unchanged is not even read until a rule asks for its bytes.

#include <array>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ide-core/once.hpp"
#include "ide-kiv-project/classify.hpp"
#include "ide-kiv-rules/calls.hpp"
#include "ide-kiv-rules/lua.hpp"
#include "ide-kiv-rules/text.hpp"
#include "ide-vfs/stamp.hpp"

namespace ide_kiv_project {
struct KivProject;
}

namespace ide_kiv_rules::corpus {

using ide_kiv_project::classify::Zone;

// SHA-256, raw: what is kept of a text or a file's bytes to tell later whether they changed.
using Digest = std::array<std::uint8_t, 32>;
Digest digest(std::string_view bytes);

// What stat(2) tells of a file's identity and last write (see ide-vfs/stamp.hpp).
using Stamp = ide_vfs::Stamp;

// Bytes the run would not show as they are now: a file proven unchanged by its stamp was
// written again before its bytes were read. The run's results are not to be published.
class Stale : public std::runtime_error {
public:
    explicit Stale(const std::string& rel) : std::runtime_error("changed while checked: " + rel) {}
};

class Corpus;
class Previous;

// A workbook the rules read (a configuration table under the source folder, or an official
// spreadsheet of the server's Data folder) as the run's walk found it, with the stamp the walk
// took. What the rules make of it is kept like a source file's derived values: a later run
// whose walk proves the workbook unchanged takes the value over, so that only a workbook that
// changed or came is opened again, and only when a rule asks.
class BookFile {
public:
    std::string rel;
    std::string path; // on disk

    // The value the rules make of the workbook: `make` runs on first use, once, from any
    // thread. One type per list of workbooks; another type is a logic error, not a cast.
    template <typename T, typename Make> const T& derived(Make&& make) const {
        Cell& c = *cell_;
        c.once.call([&] {
            c.value = std::make_shared<const T>(make());
            c.type = &typeid(T);
        });
        if (*c.type != typeid(T)) throw std::logic_error("workbook value of another type: " + rel);
        return *static_cast<const T*>(c.value.get());
    }
    // Whether the value is made, by this run or an earlier one it was taken over from.
    bool made() const { return cell_->once.done(); }

private:
    friend class Corpus;
    friend class Previous;
    struct Cell {
        ide_core::Once once;
        std::shared_ptr<const void> value;
        const std::type_info* type = nullptr;
    };
    // Taken before the value was made; absent for what is not a regular file.
    std::optional<Stamp> stamp_;
    std::shared_ptr<Cell> cell_ = std::make_shared<Cell>();
};

// What one use of `SourceFile::derived` keeps its value under, told apart by its address: each
// use declares its own, with static storage (a template argument can name no other), so that
// two uses of one value type never share a value.
template <typename T> struct DerivedKey { using type = T; };

class SourceFile {
public:
    std::string rel;
    std::string path; // on disk; a text, as a path object costs a project's files much memory
    std::string ext;
    Digest digest{}; // of `bytes()`
    Zone zone = Zone::other;

    // Read on first use when the file's stamp proved it unchanged, or again after a build let
    // go of them; throws `Stale` when the bytes then read are not the ones the digest was made
    // of (or cannot be read).
    const std::string& bytes() const;
    // Whether this run read the bytes, without reading them.
    bool read() const;
    // The bytes when they are in memory, else null; reads nothing.
    const std::string* bytes_held() const;

    // Decoded on first use, from any thread: a run that reads nothing of a file but what it
    // kept from the last one never decodes it.
    const std::string& text() const;
    const std::vector<std::uint32_t>& line_starts() const;
    bool clean() const;
    text::Enc enc() const;
    bool decoded() const;
    // What the encoding rules ask of the bytes themselves, taken when they are decoded.
    bool starts_with_bom() const;
    struct LineEnds {
        std::uint32_t crlf = 0, lf = 0; // every LF, and those of them after a CR
    };
    LineEnds line_ends() const;

    // Absent when the file cannot be read or is past its bound (`size_bound`).
    static std::optional<SourceFile> load(std::string rel, std::string path, Zone zone);
    // A file from bytes already in hand (tests, and files read elsewhere).
    static SourceFile from_bytes(std::string rel, std::string path, Zone zone, std::string bytes);

    // The comment and string spans, in order (`lua::scan` without its code spans).
    const std::vector<lua::Span>& spans() const;
    // The text with comments and strings (code) or comments alone (nocomment) blanked, made
    // anew on each call: kept, a copy as large as the text each, for every file of a project,
    // they doubled a whole check's memory. Hold the result, not a view of a temporary.
    std::string code() const;
    std::string nocomment() const;
    const calls::CallIndex& calls() const;
    // The first syntax error, from the same parse as the call index.
    const std::optional<calls::SyntaxError>& syntax_error() const;

    // A value made of this file alone (its bytes, path and zone), once per `Key` (a
    // `DerivedKey`): a project-wide index keeps each file's part here, and a later run's corpus
    // takes it over with the other compact views when the file is unchanged, so that only
    // changed files are read again.
    template <const auto& Key, typename Make> const auto& derived(Make&& make) const {
        using T = typename std::remove_cvref_t<decltype(Key)>::type;
        return *static_cast<const T*>(derived_value<T>(&Key, std::forward<Make>(make)).get());
    }
    // The same value, shared: for an index that outlives the run.
    template <const auto& Key, typename Make> auto derived_ptr(Make&& make) const {
        using T = typename std::remove_cvref_t<decltype(Key)>::type;
        return std::static_pointer_cast<const T>(derived_value<T>(&Key, std::forward<Make>(make)));
    }
    // The parse `calls` and `syntax_error` come from, shared: files of one text may share one,
    // and an unchanged file has the same one from run to run.
    std::shared_ptr<const calls::Parsed> parse() const;

    bool is_framework_demo() const;
    // `text::position`; on long lines through checkpoints, so that the hits of a minified
    // one-line file cost linear time.
    text::Position position(std::size_t offset) const;

private:
    friend class Corpus;
    friend class Previous;
    // Takes a parse of the same text made elsewhere instead of making it on first use.
    void adopt(std::shared_ptr<const calls::Parsed> parsed) const;

    struct Derived {
        // A value and what it holds in all, its own object included (`held_by`).
        struct Value {
            std::shared_ptr<const void> value;
            std::size_t (*held)(const void*) = nullptr;
        };
        std::mutex mutex;
        std::unordered_map<const void*, Value> values; // by key
    };
    // What a derived value holds: its object, and what its `heap()` tells of the rest when it
    // has one (a value that grows after it is made, as the rows' findings do, says so there).
    template <typename T> static std::size_t held_by(const void* value) {
        if constexpr (requires(const T& t) {
                          { t.heap() } -> std::convertible_to<std::size_t>;
                      })
            return sizeof(T) + static_cast<const T*>(value)->heap();
        else
            return sizeof(T);
    }
    // The views none of which is as large as the text, each absent until built: what the next
    // build takes over of an unchanged file, but the spans. Those are made again quickly from
    // a text that is decoded anyway, and kept they would be a third of what a file leaves.
    struct Compact {
        // Made with the file (`named`), or shared with the file it is a copy of.
        std::shared_ptr<Derived> derived;
        std::shared_ptr<const std::vector<lua::Span>> spans;
        std::shared_ptr<const calls::Parsed> parsed;
        // (byte offset, UTF-16 units before it), about every 4 KiB of the text.
        std::shared_ptr<const std::vector<std::pair<std::size_t, std::size_t>>> units;
    };
    // Not while a run reads the file.
    Compact compact() const { return views_->compact; }
    // A file of the same path, zone, digest and stamp with this one's compact views alone (no
    // bytes, text or spans), unread, for a later run.
    SourceFile kept_copy() const;
    // Not read, decoded or found stale by the run: a later run can take the file as it is.
    bool untouched() const;
    // What `kept_copy` holds, made of this file in place when it alone holds its views: the
    // bytes, text and spans go, and nothing is allocated anew.
    void keep_compact_only();
    // Path, zone and extension; no bytes yet.
    static SourceFile named(std::string rel, std::string path, Zone zone);
    // Taken before the bytes were read (or, unread, the one that proved them unchanged).
    std::optional<Stamp> stamp_;
    // When the bytes were read again and found those of the digest under that stamp, after
    // the corpus's `read_at` (`Previous::recheck_next`); else 0.
    std::int64_t read_again_at_ = 0;
    // Views made of the same text elsewhere, instead of making them on first use.
    void take(const Compact& views) const;
    // A file whose text is a decoded copy is decoded at once, with what is made of its bytes
    // alone, so that the run holds its text without its bytes beside it. Before the file is
    // shared.
    void let_go_of_bytes();
    // The file's bytes now, if they are the ones of the digest; else marks the file stale.
    bool read_checked(std::string& out) const;

    // Built once each, from any thread; immutable once built, so copies of the file share
    // them.
    struct Views {
        ide_core::Once bytes_once, decode_once, spans_once, parsed_once, units_once;
        // `held`: `bytes` holds the file's bytes (not before they are read, nor after the
        // build let go of them).
        std::atomic<bool> read{false}, held{false}, decoded{false}, stale{false};
        std::string bytes;
        // Bytes read only to be decoded are not held: the text of UTF-8 ones is then `text`.
        bool text_is_bytes = false;
        bool bom = false, demo = false;
        LineEnds line_ends;
        std::string text;
        std::vector<std::uint32_t> line_starts;
        bool clean = false;
        text::Enc enc = text::Enc::Ascii;
        Compact compact;
    };
    // `detected`: the bytes' encoding when the caller has detected it already.
    const Views& decode(std::optional<text::Enc> detected = std::nullopt) const;
    mutable std::shared_ptr<Views> views_ = std::make_shared<Views>();
    const calls::Parsed& parsed() const;
    std::size_t units_before(std::size_t offset) const;
    template <typename T, typename Make>
    const std::shared_ptr<const void>& derived_value(const void* key, Make&& make) const {
        Derived& d = *views_->compact.derived;
        {
            std::lock_guard lock(d.mutex);
            if (auto it = d.values.find(key); it != d.values.end()) return it->second.value;
        }
        std::shared_ptr<const void> made = std::make_shared<const T>(make());
        std::lock_guard lock(d.mutex);
        // Two threads may make it at once; the first one kept is everyone's.
        return d.values.try_emplace(key, std::move(made), &held_by<T>).first->second.value;
    }
};

// Parses made elsewhere, by project-relative path, each with the digest of the decoded text
// it was made of: the source model's build parses every Lua file once, and a corpus file of
// exactly the same text takes its call index and syntax error from here instead of parsing
// again.
class Parses {
public:
    // From any thread (the model build's tree visitor).
    void add(std::string_view rel, std::string_view text, const ide_kiv_model::lua::Tree& tree);
    // The parse of `rel` if it was made of `text`.
    std::shared_ptr<const calls::Parsed> find(std::string_view rel, std::string_view text) const;
    std::size_t size() const;

private:
    struct Entry {
        std::size_t size = 0; // of the text: a text of another size needs no digest
        Digest digest{};
        std::shared_ptr<const calls::Parsed> parsed;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> by_rel_;
};

// What a corpus leaves the next build: its files with their paths, zones, the digests of their
// bytes and their compact views (call index, position checkpoints, derived values). Not their
// bytes, text, spans or masked copies, nor the corpus's lazy indexes: those are made again by
// the corpus that needs them.
class Previous {
public:
    Previous() = default;
    // Copies of the files. Not while a run reads `corpus`.
    explicit Previous(const Corpus& corpus);
    // The files themselves when no one else holds `corpus`: one the run left as it found it
    // (not read, not decoded) is taken as it is, so that a save's pass over a big project
    // allocates nothing for the files it did not touch, and the others are emptied of what the
    // run read where they are. Else as from `const Corpus&`.
    explicit Previous(std::shared_ptr<const Corpus>&& corpus);
    // A copy would share the files' views, which a run reading one of them would fill.
    Previous(const Previous&) = delete;
    Previous& operator=(const Previous&) = delete;
    Previous(Previous&&) noexcept = default;
    Previous& operator=(Previous&&) noexcept = default;
    std::size_t size() const { return files_.size(); }

    // When the files were stamped (the realtime clock, in ns since the epoch): a stamp within
    // `RACY` before it proves nothing (`ide_vfs::proves_unchanged`).
    std::int64_t read_at = 0;
    static constexpr std::int64_t RACY = ide_vfs::RACY;

    // An estimate of the heap each part holds (see ide-kiv-model/memory.hpp for how), for the
    // language server's memory breakdown: `entries`, `calls` and `checkpoints` of the Lua
    // files; `data`, all that is kept of the other files (json, csv, ini, txt), their entries
    // and views and the values the rules made of them.
    struct Held {
        std::size_t entries = 0, calls = 0, checkpoints = 0, data = 0;
    };
    Held held() const;

    // Reads again, from where the last call left off, the next file whose stamp proved nothing
    // when its bytes were read (written within `RACY` before `read_at`) and would now: the same
    // stamp over bytes of the same digest makes it a proof, and the next build takes the file
    // over unread. One file a call, so that a caller can leave between files; whether any may
    // be left.
    bool recheck_next();

private:
    friend class Corpus;
    void keep(const SourceFile& f);
    // The first file of `rel`, or -1.
    std::ptrdiff_t index(std::string_view rel) const;
    // Whether `now`, the file's stamp in this run, shows its bytes unchanged since `before`.
    bool proves(const SourceFile& before, const Stamp& now) const;
    bool proves(const std::optional<Stamp>& then, const Stamp& now) const;
    // Each workbook of `now` whose stamp proves it unchanged since `before`'s takes over what
    // was made of it.
    void take_books(std::vector<BookFile>& now, const std::vector<BookFile>& before) const;
    std::vector<SourceFile> files_; // by rel, each as `SourceFile::kept_copy` makes it
    std::size_t recheck_from_ = 0;  // of `files_`
    // The corpus's two lists of workbooks, as it holds them (`Corpus::books`, `officials`).
    std::vector<BookFile> books_, officials_;
    // Whether no two files share a rel: then their places order them as their rels do.
    bool distinct_rels_ = true;
    // The setup the files were classified under: the same one classifies a path the same way.
    std::filesystem::path root_;
    std::shared_ptr<const ide_kiv_project::classify::Classifier> classifier_;
    // The corpus's values for the next run (`Corpus::carried`).
    std::unordered_map<std::type_index, std::shared_ptr<void>> carried_;
};

struct Dirs {
    std::string server_envir, server_kiv, server_dev, server_config, client_dev, client_kiv_dev,
        client_kiv_config, gui_export, config_src, convert_tool, envir_data, game_config;
};

class Corpus {
public:
    std::filesystem::path root;
    Dirs dirs;
    std::vector<SourceFile> files;
    std::vector<std::string> workbooks;
    // The workbooks of `workbooks`, in its order; the official spreadsheets (the server's
    // Data folder's entries whose names, lower-cased, begin "cfg_" and end ".xls"), by name.
    std::vector<BookFile> books, officials;
    // The rels of the source trees' files past their bound (`size_bound`), sorted: left out of
    // `files`, neither read nor parsed.
    std::vector<std::string> too_large;
    // When the files were stamped: see `Previous::read_at`.
    std::int64_t read_at = 0;

    // Whether a file proven unchanged by its stamp turned out changed when its bytes were
    // read (see `Stale`): the run's results are not the files' on disk.
    bool stale() const;

    // Never fails: what cannot be read is left out. Every file is read and digested (and
    // decoded when asked), except one whose stamp `previous` proves unchanged, read only when
    // its bytes are asked for; one that `previous` left with the same path, zone and bytes
    // takes the views and derived values made of them before; one of `parses` with the same
    // text takes that parse.
    static std::shared_ptr<const Corpus> build(const ide_kiv_project::KivProject& project,
                                               bool parallel, const Previous& previous,
                                               const Parses* parses = nullptr);
    // The same, taking over the files of `previous` instead of copying them; `previous` is left
    // empty.
    static std::shared_ptr<const Corpus> build(const ide_kiv_project::KivProject& project,
                                               bool parallel, Previous&& previous,
                                               const Parses* parses = nullptr);
    // With what `previous`, when given, would leave. Not while a run reads `previous`.
    static std::shared_ptr<const Corpus> build(const ide_kiv_project::KivProject& project,
                                               bool parallel = true,
                                               const Corpus* previous = nullptr,
                                               const Parses* parses = nullptr);
    // A corpus over files in hand, sorted and indexed as build does (tests).
    static std::shared_ptr<const Corpus> of(std::filesystem::path root, Dirs dirs,
                                            std::vector<SourceFile> files);

    const SourceFile* get(std::string_view rel) const;
    // Every Lua file not parsed yet takes its parse from `parses` if one of its text is there:
    // a corpus read while the model was still being built.
    void adopt(const Parses& parses, bool parallel = true) const;
    // The entries under the client's res/custom, walked on first use: (rel, is-directory).
    const std::vector<std::pair<std::string, bool>>& custom_entries() const;

    static std::optional<std::string> read_lua(const std::filesystem::path& path);
    static std::vector<std::filesystem::path> walk_lua_files(const std::filesystem::path& dir);

    // The run's lazily built value of type T (one per type): `make` runs on first use, once,
    // from any thread; later callers wait for it and then share it read-only. The rule
    // families keep their project-wide indexes here.
    template <typename T, typename Make> const T& lazy(Make&& make) const {
        LazyCell& c = lazy_cell(typeid(T));
        c.once.call([&] { c.value = std::make_shared<const T>(make()); });
        return *static_cast<const T*>(c.value.get());
    }
    // Like `lazy`, for a project-wide index that a run changes by what changed in the files
    // instead of making it anew: `make(std::shared_ptr<T> before)` gets the value of the last
    // run that made one (null if none did) and makes this run's; it may take `before` apart
    // when it holds the only reference (a kept copy of a `Previous` shares it). The build on
    // what this corpus leaves hands the value on.
    template <typename T, typename Make> const T& carried(Make&& make) const {
        LazyCell& c = lazy_cell(typeid(Carried<T>));
        c.once.call([&] {
            auto made =
                std::make_shared<T>(make(std::static_pointer_cast<T>(take_carried(typeid(T)))));
            carry(typeid(T), made);
            c.value = std::move(made);
        });
        return *static_cast<const T*>(c.value.get());
    }
    // The files whose rels start with `dir`: a run of `files`, which are sorted by rel.
    std::span<const SourceFile> files_under(std::string_view dir) const;

private:
    friend class Previous;
    // `take`: `previous` itself, whose files the build may move out.
    static std::shared_ptr<const Corpus> build_from(const ide_kiv_project::KivProject& project,
                                                    bool parallel, const Previous& previous,
                                                    Previous* take, const Parses* parses);
    static void adopt_one(const SourceFile& file, const Parses& parses);
    // The official spreadsheets: the entries of the Data folder whose names, lower-cased,
    // begin "cfg_" and end ".xls" (a folder's too), by name, each regular file stamped.
    static std::vector<BookFile> official_books(const std::filesystem::path& root,
                                                const std::string& data_dir);
    // The project's classifier the zones came from (none for a corpus of files in hand).
    std::shared_ptr<const ide_kiv_project::classify::Classifier> classifier_;
    // Whether no two files share a rel (trees inside one another give a path twice).
    bool distinct_rels_ = true;
    // Sorts `files` by rel, for `get`.
    void index_files();
    mutable ide_core::Once custom_once_;
    mutable std::vector<std::pair<std::string, bool>> custom_entries_;
    struct LazyCell {
        ide_core::Once once;
        std::shared_ptr<const void> value;
    };
    LazyCell& lazy_cell(std::type_index type) const;
    mutable std::mutex lazy_mu_;
    mutable std::unordered_map<std::type_index, std::unique_ptr<LazyCell>> lazy_cells_;
    template <typename T> struct Carried {};
    std::shared_ptr<void> take_carried(std::type_index type) const;
    void carry(std::type_index type, std::shared_ptr<void> value) const;
    // The values the last run left, and this run's once made; under lazy_mu_.
    mutable std::unordered_map<std::type_index, std::shared_ptr<void>> carried_;
};

std::string rel_of(const std::filesystem::path& root, const std::filesystem::path& path);
// A directory text of `Dirs` (with or without its closing "/") under the root.
std::filesystem::path under(const std::filesystem::path& root, std::string_view dir_text);
std::string dir(const std::optional<std::string>& role);
Dirs dirs_of(const ide_kiv_project::config::Roles& roles);

// Depth first, entries in byte order of their names, links not followed, tool and VCS
// folders skipped; the visitor gets each path and whether it is a directory.
void walk(const std::filesystem::path& dir,
          const std::function<void(const std::filesystem::path&, bool)>& visit);

// How large a source file the corpus reads whole, by its extension: a Lua file
// `ide_kiv_project::MAX_LUA_FILE_BYTES`, the others (json, csv, ini, txt exports)
// `ide_kiv_project::MAX_DATA_FILE_BYTES`. A file past it is left out (`Corpus::too_large`).
std::uint64_t size_bound(std::string_view path);

// The extension as the corpus takes it: after the last ".", none for "..", for a name
// without "." or whose only "." leads; not lower-cased. Absent when not valid UTF-8.
std::optional<std::string> extension(std::string_view path);

} // namespace ide_kiv_rules::corpus
