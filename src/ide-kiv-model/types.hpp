#pragma once
// The vocabulary of the Lua source model: positions and the line index, index keys,
// facts with their side tables, the per-file records, skip reasons and build options.
//
//   Position, Range, Location, LineIndex
//   Key (twelve tags with labels and serialised names), Fact, HandlerRef, FactRef, Site
//   fact_kind (the named values of Fact::kind), FactKindInfo
//   FileKind, FileExtra and its records (TimerOp with TimerAction, Mark with mark_kind),
//   FileModel, SkipReason, ModelOptions

#include <atomic>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ide-kiv-api/model.hpp"

namespace ide_kiv_model {

// Zero-based; `character` counts UTF-16 code units from the line start.
struct Position {
    std::uint32_t line = 0;
    std::uint32_t character = 0;
    auto operator<=>(const Position&) const = default;
};

struct Range {
    Position start;
    Position end;
    bool operator==(const Range&) const = default;
    bool empty_file_range() const { return *this == Range{}; }
};

struct Location {
    std::string path;
    Range range;
    bool operator==(const Location&) const = default;
};

// Byte offsets of line starts of a borrowed text; turns byte offsets into positions.
class LineIndex {
public:
    explicit LineIndex(std::string_view text);
    Position position(std::size_t offset) const;
    const std::vector<std::uint32_t>& starts() const { return starts_; }
    // Longest line in bytes, its "\n" included; the last line runs to the end of the text.
    std::size_t longest_line() const;

private:
    std::string_view text_;
    std::vector<std::uint32_t> starts_;
};

enum class KeyTag : std::uint8_t {
    Trigger = 0,
    Form,
    FormFn,
    Npc,
    UiPackage,
    UiNode,
    Config,
    SyncKey,
    Mode,
    ModePath,
    LibFn,
    GlobalFn,
};
inline constexpr std::size_t KEY_TAG_COUNT = 12;

// "触发", "表单", ... shown in workspace-symbol details.
std::string_view key_label(KeyTag tag);
// "trigger", "form", ... the `kind` of the code-lens command.
std::string_view key_serialised(KeyTag tag);
std::optional<KeyTag> key_tag_from_serialised(std::string_view name);

// An immutable text shared by reference count. Insertion files every fact's key name under
// the one object its index entry holds, so a name is stored once however many facts carry it
// (equal objects compare without reading the bytes). Copies are cheap and thread-safe.
class Name {
public:
    Name() = default;
    Name(std::string_view text);
    Name(const std::string& text) : Name(std::string_view(text)) {}
    Name(const char* text) : Name(std::string_view(text)) {}
    Name(const Name& other) noexcept : block_(other.block_) {
        if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    Name(Name&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    Name& operator=(Name other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~Name() { release(); }

    std::string_view view() const {
        return block_ ? std::string_view(block_->data(), block_->size) : std::string_view();
    }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    bool empty() const { return block_ == nullptr; }
    std::size_t size() const { return block_ ? block_->size : 0; }
    bool same_object(const Name& other) const { return block_ == other.block_; }

    friend bool operator==(const Name& a, const Name& b) {
        return a.block_ == b.block_ || a.view() == b.view();
    }
    friend bool operator==(const Name& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const Name& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const Name& a, const char* b) { return a.view() == b; }
    friend std::strong_ordering operator<=>(const Name& a, const Name& b) {
        if (a.block_ == b.block_) return std::strong_ordering::equal;
        return a.view() <=> b.view();
    }

private:
    struct Block {
        std::atomic<std::uint32_t> refs{1};
        std::uint32_t size = 0;
        const char* data() const { return reinterpret_cast<const char*>(this + 1); }
    };
    void release() noexcept;
    Block* block_ = nullptr;
};
std::ostream& operator<<(std::ostream& out, const Name& name);

// One Name object per distinct text, shared by the threads of one build: the extractors file
// their key names here, so equal names are one object before they reach the index.
class NamePool {
public:
    NamePool();
    ~NamePool();
    NamePool(const NamePool&) = delete;
    NamePool& operator=(const NamePool&) = delete;
    Name get(std::string_view text);

private:
    struct Shard;
    std::unique_ptr<Shard[]> shards_;
};

// Ordered by tag, then by the name's bytes.
struct Key {
    KeyTag tag = KeyTag::Trigger;
    Name name;
    auto operator<=>(const Key&) const = default;
    bool operator==(const Key&) const = default;
};

struct HandlerRef {
    std::string name;
    std::optional<std::string> tag;
    std::optional<std::int32_t> priority;
    std::optional<Range> target;
    bool operator==(const HandlerRef&) const = default;
};

// Handlers and details are rare, so a fact keeps only their positions in the side
// tables of its file (NO_SIDE when absent).
inline constexpr std::uint32_t NO_SIDE = 0xffffffffu;

enum FactRole : std::uint8_t {
    ROLE_DEFINITION = 0,
    ROLE_LISTEN = 1,
    ROLE_PUBLISH = 2,
    ROLE_ALLOW = 3,
    ROLE_USE = 4,
    ROLE_WRITE = 5,
    ROLE_READ = 6,
    ROLE_CANCEL = 7,
};
inline constexpr std::uint8_t FLAG_PREFIX = 1;

struct Fact {
    Key key;
    std::uint32_t handler = NO_SIDE;
    std::uint32_t detail = NO_SIDE;
    Range range;
    std::uint8_t flag = 0;
    std::uint8_t rank = 0;
    std::uint8_t role = 0;
    std::uint8_t kind = 0;
    bool operator==(const Fact&) const = default;
    bool is_prefix() const { return (flag & FLAG_PREFIX) != 0; }
};

// What a fact's `kind` byte means: the role and key tags every fact of that kind has, and
// the label and protocol symbol kind under which document symbols list it (none: not listed).
struct FactKindInfo {
    std::uint8_t role = 0;
    std::uint16_t tags = 0; // bit n set: KeyTag n
    std::string_view symbol_label;
    std::uint8_t symbol_kind = 0;
};
inline constexpr std::uint8_t FACT_KIND_COUNT = 39;

// The values of a fact's `kind` byte, named after what made the fact.
namespace fact_kind {
inline constexpr std::uint8_t TRIGGER_FILE = 0;     // trigger script bound by its file
inline constexpr std::uint8_t TRIGGER_TABLE = 1;    // the file's RegisterTrigger table
inline constexpr std::uint8_t TRIGGER_RUNTIME = 2;  // kiv:RegisterTrigger(ByTable)
inline constexpr std::uint8_t TRIGGER_CANCEL = 3;   // kiv:CancelRegisterTrigger
inline constexpr std::uint8_t TRIGGER_NOTICE = 4;   // kiv:noticeTrigger
inline constexpr std::uint8_t TRIGGER_GATE = 5;     // the library's hook.gate
inline constexpr std::uint8_t FORM_FILE = 6;        // a form file
inline constexpr std::uint8_t FORM_FN = 7;          // a form file's global function
inline constexpr std::uint8_t FORM_ALLOW = 8;       // setclientallowfun
inline constexpr std::uint8_t FORM_SUBMIT = 9;      // kiv:submitform
inline constexpr std::uint8_t FORM_POST = 10;       // kiv:formPost
inline constexpr std::uint8_t CALLBACK_STRING = 11; // a callback string
inline constexpr std::uint8_t NPC_CLICK = 12;       // an NPC script defining click
inline constexpr std::uint8_t NPC_LIST = 13;        // an entry of the client NPC list
inline constexpr std::uint8_t NPC_BIND = 14;        // setformbindnpc, the library's form.near
inline constexpr std::uint8_t UI_MAIN = 15;         // a UI package's main file
inline constexpr std::uint8_t UI_LAYOUT = 16;       // a UI package's GUIExport layout
inline constexpr std::uint8_t UI_OPEN = 17;         // a UI package opened or shared
inline constexpr std::uint8_t UI_UPDATE = 18;       // client:updateui
inline constexpr std::uint8_t UI_NODE = 19;         // a node created in a layout
inline constexpr std::uint8_t UI_DELEGATE = 20;     // a node used through _uiDelegate
// 21: made by nothing.
inline constexpr std::uint8_t CONFIG_READ = 22;        // a table read through config
inline constexpr std::uint8_t CONFIG_SERVER = 23;      // a server configuration file
inline constexpr std::uint8_t CONFIG_CLIENT = 24;      // a client configuration file
inline constexpr std::uint8_t CONFIG_WORKBOOK = 25;    // a configuration workbook
inline constexpr std::uint8_t CONFIG_LISTED = 26;      // an entry of a converted list
inline constexpr std::uint8_t CONFIG_DEFINE = 27;      // ZT.define in a converted table
inline constexpr std::uint8_t SYNC_WRITE = 28;         // a key written for the client
inline constexpr std::uint8_t SYNC_MIRROR_DEF = 29;    // a key of the mirror.defs table
inline constexpr std::uint8_t SYNC_READ = 30;          // a key read on the client
inline constexpr std::uint8_t MODE_DEF = 31;           // a business module's file or alias
inline constexpr std::uint8_t MODE_USE = 32;           // a module or member read through mode
inline constexpr std::uint8_t MEMBER_DEF = 33;         // a library or module member defined
inline constexpr std::uint8_t LIB_USE = 34;            // a library member read as a dotted name
inline constexpr std::uint8_t GLOBAL_FN_REGISTER = 35; // registergfun
inline constexpr std::uint8_t GLOBAL_FN_HOOK = 36;     // a function named by a hook rule
inline constexpr std::uint8_t GLOBAL_FN_CALLBACK = 37; // a callback string naming one
inline constexpr std::uint8_t LIB_CALL_TEXT = 38;      // the text of client:callfunction
} // namespace fact_kind

// None for values past the table and for 21, which no producer makes.
std::optional<FactKindInfo> fact_kind_info(std::uint8_t kind);

using SharedPath = std::shared_ptr<const std::string>;

inline constexpr std::uint8_t NO_ROLE = 0xff;

struct FactRef {
    SharedPath path;
    std::uint32_t index = 0;
    // The fact's role as filed: a key's definitions and listeners are found without visiting
    // the files of all its uses.
    std::uint8_t role = NO_ROLE;
};

enum class FileKindTag : std::uint8_t {
    TriggerFile = 0,
    FormFile,
    NpcScript,
    ModeFile,
    ItemScript,
    MonsterScript,
    SkillScript,
    PublicLib,
    ServerOther,
    ClientUi,
    ClientOther,
    GuiLayout,
    ServerConfig,
    ClientConfig,
    ConfigWorkbook,
    ConvertedList,
    ConvertedTable,
    ClientNpcList,
    NpcWorkbook,
    TguideFile,
    Ignored,
};

// The role of a file by its path; `name` is the stem or the UI package, `main` the
// main-file flag of ClientUi and GuiLayout.
struct FileKind {
    FileKindTag tag = FileKindTag::Ignored;
    std::string name;
    bool main = false;
    bool operator==(const FileKind&) const = default;
    // Kinds 0-8 and 12.
    bool server_side() const;
};

// --- records of FileExtra ---

struct FnDef {
    std::string name;
    Range range;
    bool local = false;
    bool operator==(const FnDef&) const = default;
};

struct RegisterInfo {
    std::vector<std::string> entries;
    Range range;
    bool indirect = false;
    bool resolved = false;
    bool operator==(const RegisterInfo&) const = default;
};

struct TriggerBinding {
    std::optional<std::string> trigger;
    std::optional<Range> main;
    bool operator==(const TriggerBinding&) const = default;
};

struct UiMain {
    std::optional<std::string> class_name;
    std::optional<std::string> node;
    bool operator==(const UiMain&) const = default;
};

enum class VarScope : std::uint8_t {
    Player = 0,
    PlayerTemp,
    Guild,
    System,
    SystemTemp,
    Item,
    Version,
    Cross,
};
enum class VarType : std::uint8_t { Int = 0, Str, Table, DayInt, DayStr, DayTable, Big };

struct VarAccess {
    std::string key;
    Range range;
    bool write = false;
    bool partial = false;
    bool push = false;
    VarType vtype = VarType::Int;
    VarScope scope = VarScope::Player;
    bool operator==(const VarAccess&) const = default;
};

enum class TimerFamily : std::uint8_t { Schedule = 0, Personal, Global, Map, Client };
// "计划任务", "个人定时器", ... as the model diagnostics name them.
std::string_view timer_family_label(TimerFamily family);

// What a timer call does; `TimerOp::op` stores its value.
enum class TimerAction : std::uint8_t { Start = 0, Stop = 1, Query = 2 };

struct TimerOp {
    std::optional<std::string> id;
    std::optional<std::string> callback;
    Range range;
    bool lib = false;
    std::uint8_t op = 0; // a TimerAction
    TimerFamily family = TimerFamily::Schedule;
    bool operator==(const TimerOp&) const = default;
    TimerAction action() const { return static_cast<TimerAction>(op); }
};

enum class ListenFamily : std::uint8_t { Cache = 0, Tag, Handle, NpcClick, Task, Sl };
// "缓存变量监听", "标志秒级监听", ... as the listen diagnostics name them.
std::string_view listen_family_label(ListenFamily family);

struct ListenSite {
    std::string key;
    std::optional<std::string> tag;
    std::optional<std::string> raw_key;
    Range range;
    bool cancel = false;
    bool dynamic = false;
    bool bound = false;
    ListenFamily family = ListenFamily::Cache;
    bool operator==(const ListenSite&) const = default;
};

// The API and parameter names (and a choice's label) come from the API database, a small
// set of texts: a build files them under one shared object each.
struct RefUse {
    std::string text;
    Name api;
    Name param;
    Range range;
    bool ref_list = false;
    ide_kiv_api::model::ApiRefBy ref_by = ide_kiv_api::model::ApiRefBy::Either;
    ide_kiv_api::model::ApiRefKind ref_kind = ide_kiv_api::model::ApiRefKind::Item;
    bool operator==(const RefUse&) const = default;
};

struct ChoiceUse {
    Name label;
    Name api;
    Name param;
    std::int64_t value = 0;
    Range range;
    bool operator==(const ChoiceUse&) const = default;
};

// The values of a mark's `kind` byte, named after what made the mark.
namespace mark_kind {
inline constexpr std::uint8_t MODE_AT_LOAD = 0;   // mode read outside a business file's functions
inline constexpr std::uint8_t HOOK = 1;           // a hook named to mode:callfunarr
inline constexpr std::uint8_t CROSS_CALL = 2;     // a cross-server call
inline constexpr std::uint8_t ATTR_GROUP = 3;     // AddAttListEx's group; detail: its mode
inline constexpr std::uint8_t ATTR_GROUP_DEL = 4; // delattlist's group
// 5: made by nothing.
inline constexpr std::uint8_t BUFF = 6;      // addbuff's buff
inline constexpr std::uint8_t NO_RECALC = 7; // an attribute change without recalcabilitys after
} // namespace mark_kind

struct Mark {
    std::string name;
    std::optional<std::string> detail;
    Range range;
    std::uint8_t kind = mark_kind::MODE_AT_LOAD; // a `mark_kind` value
    bool operator==(const Mark&) const = default;
};

struct FormInfo {
    std::vector<std::string> fn_names;
    std::vector<std::string> npcs;
    std::optional<std::vector<std::string>> allow;
    std::optional<std::vector<std::string>> cross_allow;
    bool operator==(const FormInfo&) const = default;
};

struct RedSite {
    std::string widget;
    std::vector<std::pair<Range, std::string>> bad_returns;
    std::vector<std::string> cond_reads;
    Range widget_range;
    Range call_range;
    std::optional<Range> cond_range;
    bool cancel = false;
    bool cond_literal = false;
    bool operator==(const RedSite&) const = default;
};

struct FileExtra {
    std::vector<std::pair<std::string, std::string>> list_entries;
    std::vector<FnDef> functions;
    std::vector<VarAccess> vars;
    std::vector<TimerOp> timers;
    std::vector<ListenSite> listens;
    std::vector<RedSite> reds;
    std::vector<RefUse> refs;
    std::vector<ChoiceUse> choices;
    std::vector<Mark> marks;
    std::vector<std::string> global_names;
    std::optional<RegisterInfo> register_info;
    std::optional<FormInfo> form_info;
    bool cross_form = false;
    std::optional<TriggerBinding> trigger_binding;
    std::optional<UiMain> ui_main;
    bool operator==(const FileExtra&) const = default;
};

// Facts plus the side tables their handler and detail positions point into.
struct FactList {
    std::vector<Fact> facts;
    std::vector<HandlerRef> handlers;
    std::vector<std::string> details;
    bool operator==(const FactList&) const = default;

    const HandlerRef* handler(const Fact& f) const {
        return f.handler == NO_SIDE ? nullptr : &handlers[f.handler];
    }
    std::optional<std::string_view> detail(const Fact& f) const {
        if (f.detail == NO_SIDE) return std::nullopt;
        return std::string_view(details[f.detail]);
    }
    void set_handler(Fact& f, HandlerRef h) {
        f.handler = static_cast<std::uint32_t>(handlers.size());
        handlers.push_back(std::move(h));
    }
    void set_detail(Fact& f, std::string d) {
        f.detail = static_cast<std::uint32_t>(details.size());
        details.push_back(std::move(d));
    }
};

struct FileModel {
    SharedPath path;
    FileKind kind;
    FactList facts;
    std::uint32_t own_facts = 0;
    std::uint64_t size = 0;
    FileExtra extra;

    // Equal content; the path compares by text.
    bool same_as(const FileModel& other) const;
    // Gives back the room growth left in its vectors and texts: a model kept for the
    // session holds only what it stores.
    void shrink_to_fit();
};

// The navigable form of a fact.
struct Site {
    std::string path;
    Fact fact;
    std::optional<HandlerRef> handler;
    std::optional<std::string> detail;
    std::optional<std::string> target_path;
    Range target_range;
};

enum class SkipReason : std::uint8_t {
    ZoneExcluded = 0,
    Excluded,
    LineTooLong,
    Unreadable,
    Unparseable,
    TooLarge, // past ide_kiv_project::MAX_LUA_FILE_BYTES: neither read whole nor parsed
};

} // namespace ide_kiv_model

namespace ide_kiv_model::catalog {
class TriggerCatalog;
}

namespace ide_kiv_model {

struct ModelOptions {
    std::vector<std::string> server_libs;
    std::vector<std::string> client_libs;
    std::set<std::string> always_public_triggers;
    std::set<std::string> never_public_triggers;
    std::uint32_t list_threshold = 10;
    std::uint32_t public_threshold = 10;
    bool jump_to_single = true;
    std::shared_ptr<const catalog::TriggerCatalog> extra_catalog;
    std::size_t max_line_len = 20000;
    // Files read, decoded, parsed and extracted on this many threads (0: all cores);
    // the result does not depend on it.
    unsigned threads = 0;
};

} // namespace ide_kiv_model
