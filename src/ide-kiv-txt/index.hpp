#pragma once
// The cross-file index of one `Envir` tree: a compact summary of every script (labels it
// defines and jumps to, its `#CALL`s, how often it uses each command and variable) and the
// project-wide tables derived from them (global labels, command and variable use, the Lua
// functions of the lists). Built once by a scan that parses the scripts in parallel, then
// changed file by file. Every lookup by name or path ignores letter case.
//
//   TxtIndex::scan(root)          a new index of the tree
//   update / reload / remove      one file from the editor or from disk
//   file / resolve_call / ...     queries

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ide-core/error.hpp"
#include "ide-kiv-txt/model.hpp"
#include "ide-kiv-txt/script_paths.hpp"

namespace ide_kiv_txt::index {

using model::Span;

struct LabelDef {
    std::string name; // as written
    Span span;

    bool operator==(const LabelDef&) const = default;
};

struct LabelUse {
    std::string name;                // lower case
    std::optional<std::string> file; // the script the label belongs to, when the line says so
    Span span;
    bool dynamic = false;
    bool double_at = false;

    bool operator==(const LabelUse&) const = default;
};

struct CallRef {
    std::string file;
    Span file_span;
    std::optional<std::string> label; // as written
    std::optional<Span> label_span;
    bool label_dynamic = false;

    bool operator==(const CallRef&) const = default;
};

struct UseCount {
    std::uint32_t uses = 0;
    std::uint32_t files = 0;

    bool operator==(const UseCount&) const = default;
};

// The project-wide use of one command.
struct Usage {
    std::uint32_t uses = 0;
    std::uint32_t files = 0;
    std::map<std::uint32_t, UseCount> args; // by argument count

    bool operator==(const Usage&) const = default;
};

// The summary of one script.
struct FileEntry {
    std::string path; // Envir-relative
    std::vector<LabelDef> labels;
    std::vector<CallRef> calls;
    std::vector<LabelUse> label_uses;
    std::unordered_set<std::string> label_set; // lower case
    // Lower-cased command -> argument count -> uses.
    std::map<std::string, std::map<std::uint32_t, std::uint32_t>> command_uses;
    std::map<std::string, std::uint32_t> const_uses; // lower-cased `<$NAME>` -> uses
    std::uint32_t lines = 0;
    bool global = false; // its labels are visible from every script

    static FileEntry from_doc(std::string_view path, const model::TxtDoc& doc);
    // The same as from_doc of the parsed text, without keeping the document; nothing when the
    // text is no script (TxtDoc::has_content).
    static std::optional<FileEntry> from_text(std::string_view path, std::string_view text);

    template <typename Test> std::vector<const LabelDef*> labels_where(Test&& test) const {
        std::vector<const LabelDef*> out;
        for (const LabelDef& def : labels)
            if (test(def)) out.push_back(&def);
        return out;
    }
    bool operator==(const FileEntry&) const = default;
};

// QFunction-*.txt and everything below MapQuest_Def and Robot_Def.
bool is_global_script(std::string_view rel);

// The Envir-relative paths a `#CALL` target may mean, in the order they are tried: below
// QuestDiary, from the top of Envir, below Market_Def. None for a NUL or `:` in the target.
std::vector<std::string> call_candidates(std::string_view target);

// A script past this many bytes is left out of the index, neither read whole nor parsed.
inline constexpr std::uint64_t MAX_SCRIPT_BYTES = std::uint64_t{16} << 20;

// A file a scan left out: past `MAX_SCRIPT_BYTES` (`size`), or failed while it was indexed
// (`error`, the failure's text).
struct LeftOut {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::optional<std::string> error;
};

struct TxtIndex {
    std::optional<std::filesystem::path> root;
    std::map<std::string, FileEntry> files;                   // by Envir-relative path
    std::unordered_map<std::string, std::string> known_paths; // lower-cased path -> key of `files`
    std::map<std::string, std::vector<std::string>> lua_lists;
    // Derived from `files` and `lua_lists` by rebuild_usage.
    std::unordered_map<std::string, Usage> command_uses;
    std::unordered_map<std::string, UseCount> const_uses;
    std::unordered_set<std::string> global_label_set;
    std::unordered_map<std::string, std::string> lua_funcs; // lower case -> as listed first

    // Every script and Lua function list below the script directories of `root`. The files
    // are read and parsed on oneTBB's pool (`threads` of it, all cores for 0); the result is
    // the same for any number of threads. A file begun after `cancelled` answers true is left
    // out; the test is called from several threads at once. A script past the bound, or one
    // whose indexing fails, is left out, and listed in `left_out` when given (in path order).
    static TxtIndex scan(const std::filesystem::path& root, unsigned threads = 0,
                         std::vector<LeftOut>* left_out = nullptr);
    static TxtIndex scan_cancellable(const std::filesystem::path& root,
                                     const std::function<bool()>& cancelled, unsigned threads = 0,
                                     std::vector<LeftOut>* left_out = nullptr);

    // Building blocks: the derived tables are left as they were.
    void insert(FileEntry entry);
    bool drop_entry(std::string_view rel);

    void remove(std::string_view path);
    // An edited document; only TXT scripts are taken.
    void update(std::string_view path, const model::TxtDoc& doc);
    void update_lua_funcs(std::string_view path, std::string_view text);
    // One file read again from disk; a vanished file is removed. Fails for an index without
    // root, a path that is not safe below it, and a file that exists but cannot be read; a
    // script past the bound is removed and fails with `too_large_error(MAX_SCRIPT_BYTES)`.
    ide_core::Status reload(std::string_view path);
    void rebuild_usage();
    // The script at `rel` replaced by `entry` (none drops it), the derived tables changed by
    // the difference alone: an edit costs its own file, not the whole tree.
    void replace_script(const std::string& rel, std::optional<FileEntry> entry);

    std::string known_case(std::string rel) const;
    const FileEntry* file(std::string_view path) const;
    const FileEntry* resolve_call(std::string_view target) const;
    std::vector<std::pair<const FileEntry*, const LabelDef*>>
    global_labels(std::string_view label) const;
    template <typename Test>
    std::vector<std::pair<const FileEntry*, const LabelDef*>>
    global_labels_where(Test&& test) const {
        std::vector<std::pair<const FileEntry*, const LabelDef*>> out;
        for (const auto& [rel, entry] : files) {
            if (!entry.global) continue;
            for (const LabelDef& def : entry.labels)
                if (test(def)) out.emplace_back(&entry, &def);
        }
        return out;
    }
    const Usage* command_usage(std::string_view name) const;
    std::optional<UseCount> const_usage(std::string_view name) const;
    bool has_lua_func(std::string_view name) const;
    std::vector<std::string> lua_func_names() const;

    bool operator==(const TxtIndex&) const = default;
};

} // namespace ide_kiv_txt::index
