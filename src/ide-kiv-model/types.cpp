/*
 * Holds the lookup tables and the storage that facts and file models rest on. Tables turn key
 * tags, timer and listen families and fact kinds into labels, serialised names and roles. Key
 * names are reference-counted blocks, and a pool split into separately locked shards hands out one
 * shared block per distinct text. A line index turns byte offsets into line and UTF-16 column
 * pairs. A filled file model can give back spare capacity and be compared with another by content.
 */
#include "ide-kiv-model/types.hpp"

#include "ide-core/names.hpp"
#include "ide-core/unicode.hpp"
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <new>
#include <ostream>
#include <unordered_map>

namespace ide_kiv_model {

// Facts are the bulk of a model: a handle for the key name, side-table positions, bytes.
static_assert(sizeof(void*) != 8 || sizeof(Fact) == 48);

namespace {

template <typename E> using NameOf = ide_core::names::Name<E>;

constexpr NameOf<KeyTag> KEY_LABELS[] = {
    {KeyTag::Trigger, "触发"},      {KeyTag::Form, "表单"},       {KeyTag::FormFn, "表单函数"},
    {KeyTag::Npc, "NPC"},           {KeyTag::UiPackage, "UI 包"}, {KeyTag::UiNode, "UI 节点"},
    {KeyTag::Config, "配置表"},     {KeyTag::SyncKey, "同步键"},  {KeyTag::Mode, "业务模块"},
    {KeyTag::ModePath, "模块成员"}, {KeyTag::LibFn, "公共库"},    {KeyTag::GlobalFn, "全局函数"},
};

// Read in both directions, so no two tags may share a spelling. Changing one means that text
// written with the old spelling no longer maps back to its tag.
constexpr NameOf<KeyTag> KEY_SERIALISED[] = {
    {KeyTag::Trigger, "trigger"},     {KeyTag::Form, "form"},
    {KeyTag::FormFn, "formFn"},       {KeyTag::Npc, "npc"},
    {KeyTag::UiPackage, "uiPackage"}, {KeyTag::UiNode, "uiNode"},
    {KeyTag::Config, "config"},       {KeyTag::SyncKey, "syncKey"},
    {KeyTag::Mode, "mode"},           {KeyTag::ModePath, "modePath"},
    {KeyTag::LibFn, "libFn"},         {KeyTag::GlobalFn, "globalFn"},
};

// UTF-8 continuation bytes have the top bits 10: 0xB8 & 0xC0 is 0x80, so it is one, while the lead
// byte 0xE4 gives 0xC0.
bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

constexpr NameOf<TimerFamily> TIMER_LABELS[] = {
    {TimerFamily::Schedule, "计划任务"}, {TimerFamily::Personal, "个人定时器"},
    {TimerFamily::Global, "全局定时器"}, {TimerFamily::Map, "地图定时器"},
    {TimerFamily::Client, "客户端定时"},
};

constexpr NameOf<ListenFamily> LISTEN_LABELS[] = {
    {ListenFamily::Cache, "缓存变量监听"},  {ListenFamily::Tag, "标志秒级监听"},
    {ListenFamily::Handle, "控件秒级监听"}, {ListenFamily::NpcClick, "NPC 点击监听"},
    {ListenFamily::Task, "任务监听"},       {ListenFamily::Sl, "官方界面挂钩"},
};

// Turns a tag into one bit of a 16-bit mask, so tag value 3 gives 8. Tag values must stay below
// 16, or the cast drops the bit.
constexpr std::uint16_t bit(KeyTag t) {
    return static_cast<std::uint16_t>(1u << static_cast<unsigned>(t));
}

// Protocol symbol kinds.
constexpr std::uint8_t EVENT = 24, FUNCTION = 12, KEY = 20, OBJECT = 19, STRUCT = 23, FIELD = 8;

using K = KeyTag;
// The row's position is the fact kind, so rows must not be reordered and a new kind needs its row
// at the matching index. Each row gives the role, a mask of key tags, a label and a symbol kind;
// rows without a label have symbol kind 0. Row 21 only fills a gap in the numbering.
constexpr FactKindInfo FACT_KINDS[] = {
    {ROLE_LISTEN, bit(K::Trigger), "触发回调", EVENT},                            // 0
    {ROLE_LISTEN, bit(K::Trigger), "监听的触发", EVENT},                          // 1
    {ROLE_LISTEN, bit(K::Trigger), "监听的触发", EVENT},                          // 2
    {ROLE_CANCEL, bit(K::Trigger), "取消监听", EVENT},                            // 3
    {ROLE_PUBLISH, bit(K::Trigger), "发出的触发", EVENT},                         // 4
    {ROLE_LISTEN, bit(K::Trigger), "监听的触发", EVENT},                          // 5
    {ROLE_DEFINITION, bit(K::Form), {}, 0},                                       // 6
    {ROLE_DEFINITION, bit(K::FormFn), "表单函数", FUNCTION},                      // 7
    {ROLE_ALLOW, bit(K::FormFn), "客户端白名单", KEY},                            // 8
    {ROLE_USE, static_cast<std::uint16_t>(bit(K::Form) | bit(K::FormFn)), {}, 0}, // 9
    {ROLE_USE, static_cast<std::uint16_t>(bit(K::Form) | bit(K::FormFn)), {}, 0}, // 10
    {ROLE_USE,
     static_cast<std::uint16_t>(bit(K::FormFn) | bit(K::ModePath) | bit(K::GlobalFn)),
     {},
     0},                                                                                    // 11
    {ROLE_DEFINITION, bit(K::Npc), {}, 0},                                                  // 12
    {ROLE_DEFINITION, bit(K::Npc), {}, 0},                                                  // 13
    {ROLE_USE, bit(K::Npc), {}, 0},                                                         // 14
    {ROLE_DEFINITION, bit(K::UiPackage), {}, 0},                                            // 15
    {ROLE_DEFINITION, bit(K::UiPackage), {}, 0},                                            // 16
    {ROLE_USE, bit(K::UiPackage), {}, 0},                                                   // 17
    {ROLE_USE, bit(K::UiPackage), {}, 0},                                                   // 18
    {ROLE_DEFINITION, bit(K::UiNode), "界面节点", OBJECT},                                  // 19
    {ROLE_USE, bit(K::UiNode), {}, 0},                                                      // 20
    {0, 0, {}, 0},                                                                          // 21
    {ROLE_USE, bit(K::Config), "配置表", STRUCT},                                           // 22
    {ROLE_DEFINITION, bit(K::Config), {}, 0},                                               // 23
    {ROLE_DEFINITION, bit(K::Config), {}, 0},                                               // 24
    {ROLE_DEFINITION, bit(K::Config), {}, 0},                                               // 25
    {ROLE_DEFINITION, bit(K::Config), {}, 0},                                               // 26
    {ROLE_DEFINITION, bit(K::Config), {}, 0},                                               // 27
    {ROLE_WRITE, bit(K::SyncKey), "写同步键", FIELD},                                       // 28
    {ROLE_WRITE, bit(K::SyncKey), {}, 0},                                                   // 29
    {ROLE_READ, bit(K::SyncKey), "读同步键", FIELD},                                        // 30
    {ROLE_DEFINITION, bit(K::Mode), {}, 0},                                                 // 31
    {ROLE_USE, static_cast<std::uint16_t>(bit(K::Mode) | bit(K::ModePath)), {}, 0},         // 32
    {ROLE_DEFINITION, static_cast<std::uint16_t>(bit(K::LibFn) | bit(K::ModePath)), {}, 0}, // 33
    {ROLE_USE, bit(K::LibFn), {}, 0},                                                       // 34
    {ROLE_DEFINITION, bit(K::GlobalFn), "全局函数", FUNCTION},                              // 35
    {ROLE_DEFINITION, bit(K::GlobalFn), {}, 0},                                             // 36
    {ROLE_USE, bit(K::GlobalFn), {}, 0},                                                    // 37
    {ROLE_USE, bit(K::LibFn), {}, 0},                                                       // 38
};
// A row for each kind, the last one named included.
static_assert(std::size(FACT_KINDS) == FACT_KIND_COUNT &&
              fact_kind::LIB_CALL_TEXT + 1 == FACT_KIND_COUNT);

} // namespace

std::string_view timer_family_label(TimerFamily family) {
    return ide_core::names::name(TIMER_LABELS, family);
}

std::string_view listen_family_label(ListenFamily family) {
    return ide_core::names::name(LISTEN_LABELS, family);
}

std::optional<FactKindInfo> fact_kind_info(std::uint8_t kind) {
    // The range check must come before the table is indexed. Kind 21 is refused because its row is
    // a filler, so callers see it as unknown, just like 39 and above.
    if (kind >= FACT_KIND_COUNT || kind == 21) return std::nullopt;
    return FACT_KINDS[kind];
}

// Header and characters share one allocation, with the text placed directly after the Block. There
// is no terminating null, so the stored size is what bounds the text. Empty text allocates
// nothing.
Name::Name(std::string_view text) {
    if (text.empty()) return;
    void* raw = ::operator new(sizeof(Block) + text.size());
    block_ = new (raw) Block;
    block_->size = static_cast<std::uint32_t>(text.size());
    std::memcpy(static_cast<void*>(block_ + 1), text.data(), text.size());
}

void Name::release() noexcept {
    // fetch_sub returns the count before the decrement, so 1 means this was the last owner. The
    // acquire-release order makes other owners' earlier use of the block happen before it is
    // freed.
    if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // The block was built by placement new in raw memory larger than Block, so it is destroyed
        // and freed in two steps that mirror the constructor.
        block_->~Block();
        ::operator delete(block_);
    }
    // Clearing the pointer makes a second release on the same handle do nothing.
    block_ = nullptr;
}

std::ostream& operator<<(std::ostream& out, const Name& name) {
    return out << name.view();
}

namespace {
// Threads that intern texts from different shards do not wait for each other.
constexpr std::size_t POOL_SHARDS = 64;
}

struct NamePool::Shard {
    std::mutex lock;
    // Keys view the text of the Name they map to.
    std::unordered_map<std::string_view, Name> names;
};

NamePool::NamePool() : shards_(std::make_unique<Shard[]>(POOL_SHARDS)) {}
// Defined here because destroying the shard array needs the complete Shard type.
NamePool::~NamePool() = default;

// Returns a handle that shares its block with the pool's own entry. Entries are not removed here,
// so a text stays allocated as long as the pool does, even when no fact uses it.
Name NamePool::get(std::string_view text) {
    if (text.empty()) return Name();
    std::size_t hash = std::hash<std::string_view>{}(text);
    Shard& shard = shards_[hash % POOL_SHARDS];
    // Covers both lookup and insertion, so two threads asking for the same new text cannot each
    // create a block.
    std::lock_guard guard(shard.lock);
    auto it = shard.names.find(text);
    if (it != shard.names.end()) return it->second;
    Name name(text);
    // The map key must view the new block, not the caller's text, which may be gone after the
    // call. The mapped Name keeps that block alive, and a rehash does not move it.
    shard.names.emplace(name.view(), name);
    return name;
}

std::string_view key_label(KeyTag tag) {
    return ide_core::names::name(KEY_LABELS, tag);
}

std::string_view key_serialised(KeyTag tag) {
    return ide_core::names::name(KEY_SERIALISED, tag);
}

std::optional<KeyTag> key_tag_from_serialised(std::string_view name) {
    return ide_core::names::from_name(KEY_SERIALISED, name);
}

// Records the byte offset at which each line begins: "ab\ncd" gives 0 and 3. The leading 0 means
// there is at least one line even for empty text, and a trailing newline adds an empty last line.
LineIndex::LineIndex(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') starts_.push_back(static_cast<std::uint32_t>(i + 1));
    }
}

Position LineIndex::position(std::size_t offset) const {
    offset = std::min(offset, text_.size());
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    auto line = static_cast<std::uint32_t>((it - starts_.begin()) - 1);
    std::size_t start = starts_[line];
    // An offset inside a multi-byte character yields column 0 of its line, because measuring up to
    // it would cut the character in two.
    if (offset < text_.size() && is_continuation(static_cast<unsigned char>(text_[offset]))) {
        return {line, 0};
    }
    // Columns count UTF-16 units, not bytes: after one ASCII letter and a four-byte character the
    // byte offset is 5 but the column is 3.
    return {line, static_cast<std::uint32_t>(
                      ide_core::unicode::utf16_len(text_.substr(start, offset - start)))};
}

// Measured in bytes, with the newline included: "ab\ncd" gives 3 for the first line and 2 for the
// second, so the result is 3.
std::size_t LineIndex::longest_line() const {
    std::size_t longest = 0;
    for (std::size_t i = 0; i < starts_.size(); ++i) {
        std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
        longest = std::max<std::size_t>(longest, end - starts_[i]);
    }
    return longest;
}

// Relies on the numeric order of FileKindTag: values up to 8 count as server side, and
// ServerConfig is added by name. A tag inserted among the low values shifts this boundary.
bool FileKind::server_side() const {
    auto t = static_cast<unsigned>(tag);
    return t <= 8 || tag == FileKindTag::ServerConfig;
}

namespace {

void fit_text(std::string& s) {
    s.shrink_to_fit();
}

void fit_text(std::optional<std::string>& s) {
    if (s) s->shrink_to_fit();
}

// The vector and then each element's own texts (`each`).
template <typename T, typename Each> void fit_all(std::vector<T>& v, Each each) {
    // May reallocate, so pointers and iterators into the vector must not be kept across this call.
    v.shrink_to_fit();
    for (T& x : v)
        each(x);
}

void fit_texts(std::vector<std::string>& v) {
    fit_all(v, [](std::string& s) { fit_text(s); });
}

} // namespace

// Changes capacity, not content, so it belongs after the model has been filled; growing a vector
// or string later can bring the slack back. Members are visited by hand, so a new string or vector
// field is trimmed only if it is added here.
void FileModel::shrink_to_fit() {
    fit_text(kind.name);
    // Facts hold their key name through a handle, so only the vector itself is trimmed.
    fit_all(facts.facts, [](Fact&) {});
    fit_all(facts.handlers, [](HandlerRef& h) {
        fit_text(h.name);
        fit_text(h.tag);
    });
    fit_texts(facts.details);
    FileExtra& e = extra;
    fit_all(e.list_entries, [](std::pair<std::string, std::string>& p) {
        fit_text(p.first);
        fit_text(p.second);
    });
    fit_all(e.functions, [](FnDef& f) { fit_text(f.name); });
    fit_all(e.vars, [](VarAccess& v) { fit_text(v.key); });
    fit_all(e.timers, [](TimerOp& t) {
        fit_text(t.id);
        fit_text(t.callback);
    });
    fit_all(e.listens, [](ListenSite& l) {
        fit_text(l.key);
        fit_text(l.tag);
        fit_text(l.raw_key);
    });
    fit_all(e.reds, [](RedSite& r) {
        fit_text(r.widget);
        fit_all(r.bad_returns, [](std::pair<Range, std::string>& b) { fit_text(b.second); });
        fit_texts(r.cond_reads);
    });
    fit_all(e.refs, [](RefUse& r) { fit_text(r.text); });
    fit_all(e.choices, [](ChoiceUse&) {});
    fit_all(e.marks, [](Mark& m) {
        fit_text(m.name);
        fit_text(m.detail);
    });
    fit_texts(e.global_names);
    if (e.register_info) fit_texts(e.register_info->entries);
    if (e.form_info) {
        FormInfo& f = *e.form_info;
        fit_texts(f.fn_names);
        fit_texts(f.npcs);
        // Both allow lists are optional, so each is checked before it is dereferenced.
        if (f.allow) fit_texts(*f.allow);
        if (f.cross_allow) fit_texts(*f.cross_allow);
    }
    if (e.trigger_binding) fit_text(e.trigger_binding->trigger);
    if (e.ui_main) {
        fit_text(e.ui_main->class_name);
        fit_text(e.ui_main->node);
    }
}

// Two set paths are compared by what they point to, so separately allocated but equal paths match.
// If either is null, the pointers themselves are compared, which holds only when both are null.
bool FileModel::same_as(const FileModel& other) const {
    return (path && other.path ? *path == *other.path : path == other.path) && kind == other.kind &&
           facts == other.facts && own_facts == other.own_facts && size == other.size &&
           extra == other.extra;
}

} // namespace ide_kiv_model
