#pragma once
// The extractor: one parsed Lua file of the project into its facts and per-file records.
// `extract_file` parses, runs and finishes one file; the syntax tree does not outlive it.
//
//   Extractor::run      the walk: definitions, file-kind globals, the registration
//                       table, index reads, calls (handle_call), symbols, UI key constants
//   Extractor::finish   red-dot condition reads and the sorted function list
//   builders            exact_arg, push, name_fact, sync_fact, timer_op, handler_of, lib_rest

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ide-kiv-api/db.hpp"
#include "ide-kiv-model/lua.hpp"
#include "ide-kiv-model/types.hpp"

namespace ide_kiv_model::extract {

using lua::Node;

// Public-library table names of one side, looked up once per index read and call.
class LibNames {
public:
    LibNames() = default;
    explicit LibNames(const std::vector<std::string>& names) : names_(names.begin(), names.end()) {}
    bool contains(std::string_view name) const { return names_.find(name) != names_.end(); }

private:
    std::unordered_set<std::string, lua::NameHash, std::equal_to<>> names_;
};

// Sees a file's tree beside its extraction, with its path and decoded text, on the thread
// that parsed it: for callers that need the same parse and would otherwise make it again.
using TreeVisitor =
    std::function<void(std::string_view path, std::string_view text, const lua::Tree& tree)>;

struct FileInput {
    std::string_view path;
    FileKind kind;
    std::string_view text;
    const LibNames& libs;
    // Where key names are shared during a build; none: each fact gets its own.
    NamePool* names = nullptr;
    const TreeVisitor* visit = nullptr;
};

// A key as the builders receive it: the name is filed as a `Name` when the fact is made.
struct KeyText {
    KeyTag tag = KeyTag::Trigger;
    std::string_view name;
};

struct Output {
    FactList facts;
    FileExtra extra;
};

// Parses `in.text` and extracts it; none when the parser gives no tree.
std::optional<Output> extract_file(const FileInput& in, const ide_kiv_api::db::ApiDb& api);

struct ArgKey {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> inner;
    lua::Evaluated value; // Exact or Prefix
    Range range;
    bool literal = false;
};

struct CallbackTarget {
    enum Kind : std::uint8_t { Global, Form, Module, Dir, Unparseable };
    Kind kind = Unparseable;
    std::string a; // name, form, module or directory
    std::string b; // function, member or file
    std::string c; // function of Dir
    bool operator==(const CallbackTarget&) const = default;
};

// The text form in which scripts name a function to be called later.
CallbackTarget parse_callback(std::string_view text);

using KeyFn = std::function<std::string(std::string_view)>;

struct Recorded {
    bool recorded = false;
    std::uint32_t index = 0;
};

class Extractor {
public:
    Extractor(const FileInput& in, const LineIndex& lines, Node root,
              const ide_kiv_api::db::ApiDb& api);

    void run();
    Output finish() &&;

    // --- builders ---
    Range rng(Node n) const;
    std::string_view txt(Node n) const { return lua::text(n, in_.text); }
    lua::Evaluated eval(Node n) const { return lua::eval(n, in_.text, consts_); }
    std::optional<ArgKey> exact_arg(Node n) const;
    std::optional<std::string> arg_text(Node n) const;
    // One object per text during a build (the build's pool); a fresh one otherwise.
    Name shared(std::string_view text) const {
        return in_.names ? in_.names->get(text) : Name(text);
    }
    std::uint32_t push(KeyText key, std::uint8_t role, std::uint8_t kind, Range range,
                       std::uint8_t rank);
    Recorded name_fact(Node n, KeyTag tag, std::uint8_t role, std::uint8_t kind);
    Recorded sync_fact(Node n, std::uint8_t role, std::uint8_t kind, bool allow_prefix,
                       const KeyFn& transform);
    void timer_op(TimerFamily family, TimerAction op, std::optional<Node> id,
                  std::optional<std::string> callback, bool lib);
    std::pair<HandlerRef, std::uint8_t> handler_of(Node n, std::optional<std::int32_t> priority,
                                                   std::optional<std::string> tag) const;
    std::optional<std::string> lib_rest(std::string_view name) const;
    void mark(std::uint8_t kind, std::string name, std::optional<std::string> detail, Node n);

    // --- calls ---
    void handle_call(Node call);

private:
    friend struct Access;
    // walk
    void file_kind_record();
    void binding_counts();
    void definitions(const std::vector<std::pair<Node, bool>>& top);
    void file_kind_globals(const std::vector<std::pair<Node, bool>>& top);
    void registration_table();
    void walk_tree();
    void index_read(Node n, Node parent);
    void mirror_defs(Node stmt);
    void symbol_facts();
    void ui_key_declarations(const std::vector<std::pair<Node, bool>>& top);
    void converted_list_walk();
    void npc_list_walk();
    void global_function(const std::string& name, Range r);
    void symbols_from_table(const std::string& prefix, Node table, std::uint8_t depth);
    void register_entries(Node table, std::uint8_t cap, std::optional<std::string> detail,
                          std::vector<std::string>& names);

    // calls
    bool library_member(std::string_view member, const std::vector<Node>& args);
    void api_step(const std::string& name, const std::vector<Node>& args);
    void accessor_step(const std::string& name, const std::vector<Node>& args);
    bool listen_row(const std::string& name, Node call, const std::vector<Node>& args);
    bool engine_row(const std::string& name, Node call, const std::vector<Node>& args);
    void name_patterns(const std::string& name, const std::vector<Node>& args);
    void attribute_rule(std::uint8_t kind, const std::string& name, Node call,
                        const std::vector<Node>& args);

    // registrations, forms, callbacks, caches (extras)
    void fn_name_callback(Node arg);
    void callback_string(Node arg);
    void callback_fact(std::string_view text, Range range, std::uint8_t rank);
    void runtime_register(const std::vector<Node>& args);
    void register_by_table(const std::vector<Node>& args);
    void register_one_table(Node table);
    void form_post(Node arg);
    void submit_form(std::optional<Node> form, std::optional<Node> fn);
    void allow_list(const std::vector<Node>& args);
    void cross_allow_list(const std::vector<Node>& args);
    void bind_npc(const std::vector<Node>& args);
    void add_scheduled(const std::string& name, const std::vector<Node>& args);
    void send_cache(const std::vector<Node>& args);
    void scope_var(const std::vector<Node>& args);
    void set_player_cd(const std::vector<Node>& args);
    void recalc_rule(const std::string& name, Node call);
    bool has_call_memo(Node fn, bool skip_nested);

    // red dots
    void red_returns(Node call, const std::vector<Node>& args, std::string_view name);
    std::optional<std::string> red_value(Node n) const;
    void cond_reads();

    std::uint8_t literal_rank(Node n) const { return lua::kind(n) == "string" ? 2 : 1; }

    const FileInput& in_;
    const LineIndex& lines_;
    Node root_;
    const ide_kiv_api::db::ApiDb& api_;

    std::optional<std::pair<Node, Range>> register_trigger_;
    FactList facts_;
    FileExtra extra_;
    std::vector<std::pair<std::string, Range>> symbols_;
    std::optional<std::string> module_alias_;
    lua::Consts consts_;
    std::unordered_map<std::string, std::pair<Range, bool>, lua::NameHash, std::equal_to<>> fns_;
    std::unordered_map<std::string, Range, lua::NameHash, std::equal_to<>> globals_;
    std::unordered_map<std::string, Node, lua::NameHash, std::equal_to<>> local_tables_;
    // Names borrow the file's text, which outlives the extractor.
    std::unordered_map<std::string_view, bool, lua::NameHash, std::equal_to<>> single_binding_;

    // The nodes step 7 handles, in walk order, met by step 2's walk so the tree is walked
    // once: each with its parent and its innermost enclosing function (null at top level).
    struct Visit {
        Node node;
        Node parent;
        Node fn;
    };
    std::vector<Visit> visits_;
    using BindingCounts =
        std::unordered_map<std::string_view, std::uint32_t, lua::NameHash, std::equal_to<>>;
    // One node of `binding_counts`: the names it binds counted, kept if `walk_tree` handles it.
    void binding_visit(Node n, const lua::Walk& w, BindingCounts& counts,
                       std::vector<Visit>& visits) const;
    Node current_fn_{}; // during step 7: the enclosing function of the handled node
    std::unordered_map<const void*, bool> has_call_memo_;
};

} // namespace ide_kiv_model::extract
