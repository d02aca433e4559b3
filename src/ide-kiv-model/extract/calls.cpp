// Framework and engine calls: library members, API references and choices, listens and
// red dots, variable accessors, engine and framework calls, name patterns.
#include <cctype>
#include <unordered_map>

#include "ide-core/unicode.hpp"
#include "ide-kiv-model/extract.hpp"
#include "ide-kiv-model/extract/more.hpp"
#include "ide-kiv-model/vars.hpp"

namespace ide_kiv_model::extract {

namespace {

using ide_kiv_api::model::Side;
using lua::Field;
using lua::kind;
using lua::present;

// What an engine or framework call records; argument positions count from 1, 0 is none.
struct EngineRow {
    // Selects the branch of the switch in engine_row; that branch reads the fields it needs and
    // ignores the rest.
    enum class Act : std::uint8_t {
        Timer,          // timer_op on `arg`, then fn_name_callback on `callback`
        FnCallback,     // fn_name_callback on `arg`
        CallbackString, // callback_string on `arg`
        MarkCall,       // mark `mark` under the call's own name
        MarkArg,        // mark `mark` under the text of `arg`
        AttributeRule,  // attribute_rule with `mark`
        NameFact,       // name_fact on `arg`, else on `or_arg`; the handler from `handler`
        Args,           // `each` on the arguments
        AddScheduled,
        FormPost,
        SubmitForm,
        LibCallText,
    };
    Act act = Act::Args;
    std::uint8_t arg = 0;
    std::uint8_t callback = 0;
    TimerFamily family = TimerFamily::Schedule;
    TimerAction op = TimerAction::Start;
    std::uint8_t mark = 0;
    KeyTag tag = KeyTag::Trigger;
    std::uint8_t role = 0;
    std::uint8_t kind = 0;
    std::uint8_t or_arg = 0;
    std::uint8_t handler = 0;
    // NameFact: only in files of this kind.
    std::optional<FileKindTag> only_in;
    // Null by default, and engine_row calls through it without a check, so a row whose act is Args
    // must set it.
    void (Extractor::*each)(const std::vector<Node>&) = nullptr;
};

// Base for the other row builders: whatever is not passed keeps its default, so a position left
// out stays 0 and reads as no argument.
constexpr EngineRow act_row(EngineRow::Act act, std::uint8_t arg = 0, std::uint8_t mark = 0) {
    EngineRow r;
    r.act = act;
    r.arg = arg;
    r.mark = mark;
    return r;
}

// `arg` is the position of the timer id. A `callback` of 0 skips the callback step, while
// setenvirontimer passes 2 and 4: id from argument 2, callback from argument 4.
constexpr EngineRow timer_row(TimerFamily family, TimerAction op, std::uint8_t arg,
                              std::uint8_t callback = 0) {
    EngineRow r = act_row(EngineRow::Act::Timer, arg);
    r.callback = callback;
    r.family = family;
    r.op = op;
    return r;
}

// or_arg: read when `arg` records nothing; handler: the argument naming the fact's handler;
// only_in: the file kind the call counts in.
constexpr EngineRow fact_row(std::uint8_t arg, KeyTag tag, std::uint8_t role, std::uint8_t kind,
                             std::uint8_t or_arg = 0, std::uint8_t handler = 0,
                             std::optional<FileKindTag> only_in = std::nullopt) {
    EngineRow r = act_row(EngineRow::Act::NameFact, arg);
    r.tag = tag;
    r.role = role;
    r.kind = kind;
    r.or_arg = or_arg;
    r.handler = handler;
    r.only_in = only_in;
    return r;
}

// Describes how listen_row turns one call name into a ListenSite. `reads_tag` means argument 2 is
// a tag, and a tag that cannot be read then makes the site dynamic.
struct ListenRow {
    ListenFamily family;
    bool cancel;
    bool reads_tag;
    // 0: false, 1: true, n >= 2: argument n exists and is not nil
    std::uint8_t bound;
};

// Built once on the first call. The keys are views of string literals, so they stay valid for the
// whole run; lookup is exact and case-sensitive.
const std::unordered_map<std::string_view, ListenRow>& listen_rows() {
    using F = ListenFamily;
    static const std::unordered_map<std::string_view, ListenRow> rows{
        {"kiv:listensl", {F::Sl, false, true, 0}},
        {"kiv:cancelslisten", {F::Sl, true, true, 0}},
        {"kiv:registertaglisten", {F::Tag, false, false, 0}},
        {"kiv:canceltaglisten", {F::Tag, true, false, 0}},
        {"kiv:registerhandlelisten", {F::Handle, false, false, 1}},
        {"kiv:cancelhandlelisten", {F::Handle, true, false, 1}},
        {"kiv:registerclicknpclisten", {F::NpcClick, false, false, 3}},
        {"kiv:cancellistennpc", {F::NpcClick, true, false, 0}},
        {"kiv:registerTaskListen", {F::Task, false, true, 4}},
        {"kiv:cancelTaskListen", {F::Task, true, true, 0}},
        {"kiv:cancellistencache", {F::Cache, true, true, 0}},
    };
    return rows;
}

// Cache prefix of a pushed server variable by type and scope.
std::optional<std::string_view> push_prefix(VarType t, VarScope s) {
    // Cross scope shares the player prefixes, so Int in either scope gives "int_".
    bool player = s == VarScope::Player || s == VarScope::Cross;
    switch (t) {
    case VarType::Int:
        return player                   ? "int_"
               : s == VarScope::Version ? std::optional<std::string_view>("tab_vi_")
                                        : std::nullopt;
    case VarType::Str:
        return player                   ? "str_"
               : s == VarScope::Version ? std::optional<std::string_view>("tab_vs_")
                                        : std::nullopt;
    case VarType::Table:
        // Table is the one type with a prefix for the player temp scope; an Int or Str there falls
        // through to nullopt.
        if (player) return "tab_";
        if (s == VarScope::PlayerTemp) return "temp_tab_";
        if (s == VarScope::Version) return "tab_vt_";
        return std::nullopt;
    case VarType::DayInt:
        return player ? std::optional<std::string_view>("d_int_") : std::nullopt;
    case VarType::DayStr:
        return player ? std::optional<std::string_view>("d_str_") : std::nullopt;
    case VarType::DayTable:
        return player ? std::optional<std::string_view>("d_tab_") : std::nullopt;
    case VarType::Big:
        // With no prefix, accessor_step still records the variable access but adds no sync fact.
        return std::nullopt;
    }
    return std::nullopt;
}

// Parses a decimal integer with an optional sign. Empty input, a lone sign, any other character
// (as in 0x10 or 1.5) and values outside the 64-bit range all give nullopt.
std::optional<std::int64_t> parse_i64(std::string_view src) {
    std::string t;
    std::size_t i = 0;
    while (i < src.size()) {
        auto sc = ide_core::unicode::decode_at(src, i);
        // White space is dropped wherever it stands, not just at the ends, because Lua allows it
        // between sign and digits: "- 1" becomes "-1".
        if (!ide_core::unicode::is_white_space(sc.value)) t.append(src.substr(i, sc.size));
        i += sc.size;
    }
    bool neg = false;
    std::size_t p = 0;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        neg = t[0] == '-';
        p = 1;
    }
    if (p >= t.size()) return std::nullopt;
    // Magnitude up to 2^63 so that the smallest value parses.
    unsigned __int128 v = 0;
    for (; p < t.size(); ++p) {
        if (t[p] < '0' || t[p] > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(t[p] - '0');
        // Checking after each digit keeps v at or below 2^63 before the next multiplication by
        // ten, so the 128-bit value cannot overflow however long the input is.
        if (v > (static_cast<unsigned __int128>(1) << 63)) return std::nullopt;
    }
    // A magnitude of exactly 2^63 is valid with a minus sign alone; without one the limit is 2^63
    // - 1.
    if (!neg && v > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
    // The negation is done unsigned because 2^63 has no positive signed form: 0 - 2^63 wraps to
    // 2^63, which converts to INT64_MIN.
    return neg ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v))
               : static_cast<std::int64_t>(v);
}

// A missing argument counts as nil. The test is on syntax, so a variable that holds nil at run
// time still passes. `pos1` must be at least 1, since it is reduced by one to index the vector.
bool not_nil(const std::vector<Node>& args, std::size_t pos1) {
    return args.size() >= pos1 && kind(args[pos1 - 1]) != "nil";
}

} // namespace

// Runs the call through the tables from most to least specific. library_member, listen_row and
// engine_row end the chain when they claim the name; api_step and accessor_step just add records,
// so one call can yield API references, a variable access and a fact.
void Extractor::handle_call(Node call) {
    auto name_opt = lua::callee(call, in_.text);
    if (!name_opt) return;
    const std::string& name = *name_opt;
    auto args = lua::args_of(call);
    if (auto member = lib_rest(name)) {
        // A library member that library_member does not know goes on to the steps below.
        if (library_member(*member, args)) return;
    }
    // A function the file defines itself hides the engine function of the same name, so its
    // arguments are not checked against the API.
    if (!args.empty() && !fns_.contains(std::string_view(name))) api_step(name, args);
    if (listen_row(name, call, args)) return;
    // Variable accessors count in server files; the same setint call in a client file leaves no
    // access and no sync fact.
    if (in_.kind.server_side() && vars::var_fn(name)) accessor_step(name, args);
    if (engine_row(name, call, args)) return;
    name_patterns(name, args);
}

// Returns true as soon as the member name is known, even if the argument is missing or nothing
// could be recorded, so handle_call does not try the same call against the other tables.
bool Extractor::library_member(std::string_view m, const std::vector<Node>& args) {
    auto arg = [&](std::size_t pos1) -> std::optional<Node> {
        if (args.size() < pos1) return std::nullopt;
        return args[pos1 - 1];
    };
    if (m == "mirror.put") {
        // The write takes its key from argument 2, whereas the reads below try argument 1 first.
        if (auto a = arg(2))
            sync_fact(*a, ROLE_WRITE, fact_kind::SYNC_WRITE, true, more::mirror_cache_key);
        return true;
    }
    if (m == "mirror.get" || m == "mirror.all" || m == "mirror.watch") {
        if (auto a = arg(1)) {
            // Partial keys are refused here, so that the second argument gets its chance:
            // mirror.watch("k" .. x, "j") records tab_j and not a prefix tab_k.
            auto r = sync_fact(*a, ROLE_READ, fact_kind::SYNC_READ, false, more::mirror_cache_key);
            if (!r.recorded) {
                if (auto b = arg(2))
                    sync_fact(*b, ROLE_READ, fact_kind::SYNC_READ, false, more::mirror_cache_key);
            }
        }
        return true;
    }
    if (m == "win.open") {
        if (auto a = arg(1)) name_fact(*a, KeyTag::UiPackage, ROLE_USE, fact_kind::UI_OPEN);
        return true;
    }
    if (m == "form.near") {
        if (auto a = arg(2)) name_fact(*a, KeyTag::Npc, ROLE_USE, fact_kind::NPC_BIND);
        return true;
    }
    if (m == "hook.gate") {
        if (args.empty()) return true;
        std::optional<std::string> tag;
        if (auto b = arg(2)) tag = arg_text(*b);
        std::pair<HandlerRef, std::uint8_t> handler;
        if (auto c = arg(3))
            handler = handler_of(*c, std::nullopt, tag);
        else
            handler = {HandlerRef{"<none>", tag, std::nullopt, std::nullopt}, 0};
        auto r = name_fact(args[0], KeyTag::Trigger, ROLE_LISTEN, fact_kind::TRIGGER_GATE);
        if (r.recorded) {
            Fact& f = facts_.facts[r.index];
            // The fact is as certain as its weaker half: a literal trigger name has rank 2, but
            // with a handler of rank 1 the result is 1, and with no handler it is 0.
            f.rank = std::min(f.rank, handler.second);
            facts_.set_handler(f, std::move(handler.first));
        }
        return true;
    }
    // `arg` is the 1-based position of the timer id; timer.actor has it second, the other members
    // first.
    struct TimerRow {
        std::string_view member;
        TimerFamily family;
        TimerAction op;
        std::size_t arg;
    };
    using A = TimerAction;
    static constexpr TimerRow TIMERS[] = {
        {"timer.at", TimerFamily::Schedule, A::Start, 1},
        {"timer.sched", TimerFamily::Schedule, A::Start, 1},
        {"timer.unsched", TimerFamily::Schedule, A::Stop, 1},
        {"timer.has", TimerFamily::Schedule, A::Query, 1},
        {"timer.actor", TimerFamily::Personal, A::Start, 2},
        {"timer.tick", TimerFamily::Global, A::Start, 1},
        {"timer.stop", TimerFamily::Global, A::Stop, 1},
        {"timer.running", TimerFamily::Global, A::Query, 1},
    };
    for (const auto& t : TIMERS) {
        if (t.member == m) {
            // The operation is recorded even when the id argument is absent, so timer.at() yields
            // an entry without an id.
            timer_op(t.family, t.op, arg(t.arg), std::nullopt, true);
            return true;
        }
    }
    return false;
}

// Matches arguments to the parameters of the API entry by position. A parameter with a `ref_kind`
// can yield a reference; any other can yield a choice if the argument is a number.
void Extractor::api_step(const std::string& name, const std::vector<Node>& args) {
    Side side = in_.kind.server_side() ? Side::Server : Side::Client;
    const auto* entry = api_.get(name, side);
    // The full name is tried first, so an entry listed with the prefix wins over the bare one. The
    // 7 is the length of "zaz996:".
    if (entry == nullptr && name.starts_with("zaz996:"))
        entry = api_.get(std::string_view(name).substr(7), side);
    if (entry == nullptr) return;
    // Stops at the shorter of the two lists, so omitted optional arguments and surplus ones are
    // both ignored.
    for (std::size_t i = 0; i < entry->params.size() && i < args.size(); ++i) {
        const auto& param = entry->params[i];
        Node a = args[i];
        auto k = kind(a);
        if (param.ref_kind) {
            // Calls, concatenations and tables are skipped. An identifier may pass, but it has to
            // evaluate to an exact text below; a known prefix is not enough.
            if (k != "identifier" && k != "string" && k != "number") continue;
            auto v = exact_arg(a);
            if (!v || v->value.kind != lua::Evaluated::Exact) continue;
            RefUse r;
            r.text = std::move(v->value.text);
            r.api = shared(entry->name);
            r.param = shared(param.name);
            r.range = v->range;
            r.ref_list = param.ref_list;
            r.ref_by = param.ref_by.value_or(ide_kiv_api::model::ApiRefBy::Either);
            r.ref_kind = *param.ref_kind;
            extra_.refs.push_back(std::move(r));
        } else if (k == "number" || k == "unary_expression") {
            // A negative number is a unary expression in the tree, which is why that kind is let
            // in. Others of the kind, such as `not a` or `#t`, fail to parse and are skipped.
            auto value = parse_i64(txt(a));
            if (!value) continue;
            for (const auto& choice : api_.choices(*entry, i)) {
                // The first choice with the value wins. A number that matches no choice, such as 7
                // where the entry lists 1 and -1, records nothing.
                if (choice.value == *value) {
                    extra_.choices.push_back({shared(choice.label), shared(entry->name),
                                              shared(param.name), *value, rng(a)});
                    break;
                }
            }
        }
    }
}

void Extractor::accessor_step(const std::string& name, const std::vector<Node>& args) {
    // Dereferenced without a check: handle_call has already made sure that the name is an
    // accessor.
    auto fn = *vars::var_fn(name);
    // `key_arg` and `push_arg` count from 0, unlike the positions in the call tables of this file,
    // so the size must be strictly greater.
    if (args.size() <= fn.key_arg) return;
    Node key = args[fn.key_arg];
    auto a = exact_arg(key);
    if (!a || a->value.text.empty()) return;
    // Push needs the literal `true`. A variable or an expression in that place counts as no push,
    // since its value is not known here.
    bool push_flag =
        fn.write && fn.push_arg && args.size() > *fn.push_arg && kind(args[*fn.push_arg]) == "true";
    bool partial = a->value.kind == lua::Evaluated::Prefix;
    // Recorded for reads and writes alike, before the push test, so that a plain access is kept
    // even though it makes no sync fact.
    extra_.vars.push_back(
        {a->value.text, a->range, fn.write, partial, push_flag, fn.vtype, fn.scope});
    if (!push_flag) return;
    auto prefix = push_prefix(fn.vtype, fn.scope);
    if (!prefix) return;
    // An incomplete key ranks 0, a key written as a literal 2, and one resolved by other means 1.
    // For example, setint(a, "k", 1, true) gives int_k with rank 2.
    std::uint8_t rank = partial ? 0 : (a->literal ? 2 : 1);
    auto i = push({KeyTag::SyncKey, std::string(*prefix) + a->value.text}, ROLE_WRITE,
                  fact_kind::SYNC_WRITE, a->range, rank);
    // Marks the key as a beginning rather than a whole name; without the flag "int_a" from "a" ..
    // x would look like a variable called int_a.
    if (partial) facts_.facts[i].flag = FLAG_PREFIX;
}

// Returns true when the name belongs to a listen or red-dot call, whatever its arguments, which
// ends the chain in handle_call.
bool Extractor::listen_row(const std::string& name, Node call, const std::vector<Node>& args) {
    if (name == "kiv:registerred" || name == "kiv:cancelred") {
        red_returns(call, args, name);
        return true;
    }
    auto it = listen_rows().find(name);
    if (it == listen_rows().end()) return false;
    const auto& row = it->second;
    ListenSite s;
    if (!args.empty()) {
        s.range = rng(args[0]);
        if (auto v = arg_text(args[0])) {
            // The copy has to come before the move in the next line, which empties `v`. Here both
            // keys hold the same text; name_patterns is where they can differ.
            s.key = *v;
            s.raw_key = std::move(v);
        }
    }
    if (row.reads_tag && args.size() >= 2) s.tag = arg_text(args[1]);
    // Dynamic means that the site cannot be identified from the source: the key is unreadable or
    // missing, or a tag is expected and cannot be read.
    s.dynamic = !s.raw_key || (row.reads_tag && !s.tag);
    s.cancel = row.cancel;
    // For kiv:registerclicknpclisten the row holds 3, so ("n", f, nil) is unbound because argument
    // 3 is nil; a row value of 1 makes the site bound with no arguments at all.
    s.bound = row.bound == 1 || (row.bound >= 2 && not_nil(args, row.bound));
    s.family = row.family;
    extra_.listens.push_back(std::move(s));
    return true;
}

// Looks the name up in one table and lets the row's act decide how the arguments are read. Returns
// true for a known name even if nothing was recorded, which keeps the call away from
// name_patterns.
bool Extractor::engine_row(const std::string& name, Node call, const std::vector<Node>& args) {
    using A = EngineRow::Act;
    using F = TimerFamily;
    using T = TimerAction;
    // Leaves `act` at its default, Args, which is the branch that calls the member function.
    auto each = [](void (Extractor::*fn)(const std::vector<Node>&)) {
        EngineRow r;
        r.each = fn;
        return r;
    };
    static const std::unordered_map<std::string_view, EngineRow> rows{
        {"setontimer", timer_row(F::Personal, T::Start, 2)},
        {"registeractortimer", timer_row(F::Personal, T::Start, 2)},
        {"setofftimer", timer_row(F::Personal, T::Stop, 2)},
        {"cancelactortimer", timer_row(F::Personal, T::Stop, 2)},
        {"hastimer", timer_row(F::Personal, T::Query, 2)},
        {"setontimerex", timer_row(F::Global, T::Start, 1)},
        {"registersystimer", timer_row(F::Global, T::Start, 1)},
        {"setofftimerex", timer_row(F::Global, T::Stop, 1)},
        {"cancelsystimer", timer_row(F::Global, T::Stop, 1)},
        {"hastimerex", timer_row(F::Global, T::Query, 1)},
        {"setenvirontimer", timer_row(F::Map, T::Start, 2, 4)},
        {"registermaptimer", timer_row(F::Map, T::Start, 2, 4)},
        {"DelScheduled", timer_row(F::Schedule, T::Stop, 1)},
        {"HasScheduled", timer_row(F::Schedule, T::Query, 1)},
        {"AddScheduled", act_row(A::AddScheduled)},
        {"addscheduled", act_row(A::AddScheduled)},
        {"delaygoto", act_row(A::FnCallback, 3)},
        {"grobaldelaygoto", act_row(A::FnCallback, 2)},
        {"delaycall", act_row(A::CallbackString, 4)},
        {"checkkuafu", act_row(A::MarkCall, 0, mark_kind::CROSS_CALL)},
        {"checkkuafuserver", act_row(A::MarkCall, 0, mark_kind::CROSS_CALL)},
        {"bfbackcall", act_row(A::MarkCall, 0, mark_kind::CROSS_CALL)},
        {"kiv:callServerFun", act_row(A::MarkCall, 0, mark_kind::CROSS_CALL)},
        {"kiv:callCrossFun", act_row(A::MarkCall, 0, mark_kind::CROSS_CALL)},
        {"mode:callfunarr", act_row(A::MarkArg, 1, mark_kind::HOOK)},
        {"AddAttListEx", act_row(A::AttributeRule, 0, mark_kind::ATTR_GROUP)},
        {"delattlist", act_row(A::AttributeRule, 0, mark_kind::ATTR_GROUP_DEL)},
        {"addbuff", act_row(A::MarkArg, 2, mark_kind::BUFF)},
        {"kiv:RegisterTrigger", each(&Extractor::runtime_register)},
        {"kiv:RegisterTriggerByTable", each(&Extractor::register_by_table)},
        {"kiv:noticeTrigger",
         fact_row(1, KeyTag::Trigger, ROLE_PUBLISH, fact_kind::TRIGGER_NOTICE)},
        {"kiv:CancelRegisterTrigger",
         fact_row(1, KeyTag::Trigger, ROLE_CANCEL, fact_kind::TRIGGER_CANCEL)},
        {"registergfun",
         fact_row(1, KeyTag::GlobalFn, ROLE_DEFINITION, fact_kind::GLOBAL_FN_REGISTER, 0, 2)},
        {"kiv:setPlayerCD", each(&Extractor::set_player_cd)},
        {"kiv:formPost", act_row(A::FormPost)},
        {"kiv:FormPost", act_row(A::FormPost)},
        {"kiv:submitform", act_row(A::SubmitForm)},
        {"kiv:SubmitForm", act_row(A::SubmitForm)},
        {"setformbindnpc", each(&Extractor::bind_npc)},
        {"setclientallowfun", each(&Extractor::allow_list)},
        {"setclientcrossallow", each(&Extractor::cross_allow_list)},
        {"client:sendcache", each(&Extractor::send_cache)},
        {"kiv:uiopen", fact_row(1, KeyTag::UiPackage, ROLE_USE, fact_kind::UI_OPEN)},
        {"kiv:UIOpen", fact_row(1, KeyTag::UiPackage, ROLE_USE, fact_kind::UI_OPEN)},
        {"kiv:uiopenbyparent", fact_row(1, KeyTag::UiPackage, ROLE_USE, fact_kind::UI_OPEN, 2)},
        {"client:uiopen", fact_row(2, KeyTag::UiPackage, ROLE_USE, fact_kind::UI_OPEN)},
        {"client:updateui", fact_row(2, KeyTag::UiPackage, ROLE_USE, fact_kind::UI_UPDATE)},
        {"client:callfunction", act_row(A::LibCallText, 2)},
        {"ZT.define", fact_row(1, KeyTag::Config, ROLE_DEFINITION, fact_kind::CONFIG_DEFINE, 0, 0,
                               FileKindTag::ConvertedTable)},
    };
    auto arg = [&](std::size_t pos1) -> std::optional<Node> {
        // Position 0 yields no argument, so rows can leave `callback`, `or_arg` and `handler`
        // unset without a separate test at each use.
        if (pos1 == 0 || args.size() < pos1) return std::nullopt;
        return args[pos1 - 1];
    };
    auto it = rows.find(name);
    if (it == rows.end()) {
        // Matched by prefix after the exact lookup has failed. The prefix has 12 characters:
        // setCrossTempX is marked, setCrossTem is not.
        if (name.size() >= 12 &&
            (name.starts_with("setCrossTemp") || name.starts_with("getCrossTemp"))) {
            mark(mark_kind::CROSS_CALL, name, std::nullopt, call);
            return true;
        }
        return false;
    }
    const EngineRow& row = it->second;
    switch (row.act) {
    case A::Timer:
        // The callback is passed as absent because fn_name_callback handles it separately from its
        // own argument.
        timer_op(row.family, row.op, arg(row.arg), std::nullopt, false);
        if (auto a = arg(row.callback)) fn_name_callback(*a);
        break;
    case A::FnCallback:
        if (auto a = arg(row.arg)) fn_name_callback(*a);
        break;
    case A::CallbackString:
        if (auto a = arg(row.arg)) callback_string(*a);
        break;
    case A::MarkCall:
        mark(row.mark, name, std::nullopt, call);
        break;
    case A::MarkArg:
        if (auto a = arg(row.arg)) {
            if (auto text = arg_text(*a)) mark(row.mark, std::move(*text), std::nullopt, *a);
        }
        break;
    case A::AttributeRule:
        attribute_rule(row.mark, name, call, args);
        break;
    case A::NameFact: {
        // Leaves the switch and still returns true, so ZT.define outside a converted table is
        // claimed but records nothing.
        if (row.only_in && in_.kind.tag != *row.only_in) break;
        auto a = arg(row.arg);
        if (!a) break;
        auto r = name_fact(*a, row.tag, row.role, row.kind);
        if (!r.recorded) {
            // kiv:uiopenbyparent(p, "bag") takes this path: p gives no name, so argument 2 is read
            // instead.
            if (auto b = arg(row.or_arg)) name_fact(*b, row.tag, row.role, row.kind);
        } else if (auto b = arg(row.handler)) {
            // Unlike hook.gate, the handler's rank is dropped here: registergfun("g", handler)
            // keeps rank 2 although the handler is not resolved.
            facts_.set_handler(facts_.facts[r.index],
                               handler_of(*b, std::nullopt, std::nullopt).first);
        }
        break;
    }
    case A::Args:
        (this->*row.each)(args);
        break;
    case A::AddScheduled:
        add_scheduled(name, args);
        break;
    case A::FormPost:
        if (auto a = arg(1)) form_post(*a);
        break;
    case A::SubmitForm:
        submit_form(arg(1), arg(2));
        break;
    case A::LibCallText:
        if (auto a = arg(row.arg)) {
            if (auto v = arg_text(*a)) {
                // Cuts the leading dotted name off the code text: "Lib.fn(1)" stops at the
                // parenthesis and leaves "Lib.fn". Stepping by the decoded size keeps multi-byte
                // letters whole.
                std::size_t end = 0;
                while (end < v->size()) {
                    auto sc = ide_core::unicode::decode_at(*v, end);
                    bool ok = ide_core::unicode::is_alphanumeric(sc.value) || sc.value == '.' ||
                              sc.value == '_';
                    if (!ok) break;
                    end += sc.size;
                }
                std::string lead = v->substr(0, end);
                // Without a dot, as in "fn(1)", the text names no library member and is ignored.
                // Rank 0 because the name was found inside a string.
                if (lead.find('.') != std::string::npos)
                    push({KeyTag::LibFn, lead}, ROLE_USE, fact_kind::LIB_CALL_TEXT, rng(*a), 0);
            }
        }
        break;
    }
    return true;
}

void Extractor::attribute_rule(std::uint8_t kind_, const std::string& name, Node call,
                               const std::vector<Node>& args) {
    // Argument 2 is the group and argument 3 an optional detail; with an unreadable group there is
    // no group mark.
    if (args.size() >= 2) {
        if (auto g = arg_text(args[1])) {
            std::optional<std::string> detail;
            if (args.size() >= 3) detail = arg_text(args[2]);
            mark(kind_, std::move(*g), std::move(detail), args[1]);
        }
    }
    // Runs whether or not a group was marked, so AddAttListEx(a, x) is still checked for its
    // recalculation.
    recalc_rule(name, call);
}

// Last step for names that no table lists; they are recognised by how they start or end.
void Extractor::name_patterns(const std::string& name, const std::vector<Node>& args) {
    bool listen = name.starts_with("kiv:registerListen") || name == "kiv:registerlistencache";
    if (name.starts_with("kiv:getPlayer") || listen || name == "kiv:getcache") {
        if (args.empty()) return;
        // Empty if the name implies no prefix: kiv:getcache("raw") reads "raw", while
        // kiv:getPlayerInt("a" .. x) reads the prefix "int_a".
        std::string prefix(vars::client_read_prefix(name).value_or(""));
        auto r = sync_fact(args[0], ROLE_READ, fact_kind::SYNC_READ, true,
                           [&](std::string_view k) { return prefix + std::string(k); });
        if (!listen) return;
        ListenSite s;
        bool prefix_fact = false;
        if (r.recorded) {
            // The key is the full cache name and `raw_key` the text as written, for example
            // "int_hp" and "hp".
            s.key = facts_.facts[r.index].key.name;
            prefix_fact = facts_.facts[r.index].is_prefix();
        }
        if (args.size() >= 2) s.tag = arg_text(args[1]);
        s.raw_key = arg_text(args[0]);
        s.range = rng(args[0]);
        // A key known just by its beginning is dynamic too, as it could stand for several
        // variables.
        s.dynamic = !r.recorded || prefix_fact || !s.tag;
        s.bound = not_nil(args, 4);
        s.family = ListenFamily::Cache;
        extra_.listens.push_back(std::move(s));
        return;
    }
    if (name.ends_with(":var")) {
        // Removes repeated suffixes as well, so a chained a:var:var is judged by "a".
        std::string_view rest = name;
        while (rest.ends_with(":var"))
            rest.remove_suffix(4);
        std::string lower = ide_core::unicode::lower_ascii(rest);
        // The receiver's name decides, ignoring ASCII case: "sc", "MyScope" and "bagWatch"
        // qualify, "x" does not.
        if (lower == "sc" ||
            (lower.size() >= 5 && (lower.ends_with("scope") || lower.ends_with("watch")))) {
            scope_var(args);
        }
        return;
    }
    if (name.starts_with("GUI:") && name.ends_with("_Create") &&
        in_.kind.tag == FileKindTag::GuiLayout && args.size() >= 2) {
        if (auto id = arg_text(args[1])) {
            // The layout name is part of the key, so equal ids in two layouts stay separate.
            push({KeyTag::UiNode, in_.kind.name + "/" + *id}, ROLE_DEFINITION, fact_kind::UI_NODE,
                 rng(args[1]), 2);
        }
    }
}

} // namespace ide_kiv_model::extract
