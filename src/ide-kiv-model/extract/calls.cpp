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

enum class EngineRow : std::uint8_t {
    PersonalStart,
    PersonalStop,
    PersonalQuery,
    GlobalStart,
    GlobalStop,
    GlobalQuery,
    MapStart,
    ScheduleStop,
    ScheduleQuery,
    AddScheduled,
    DelayGoto,
    GrobalDelayGoto,
    DelayCall,
    Cross,
    CallFunArr,
    AddAttListEx,
    DelAttList,
    AddBuff,
    RegisterTrigger,
    RegisterByTable,
    Notice,
    CancelRegister,
    RegisterGFun,
    SetPlayerCD,
    FormPost,
    SubmitForm,
    BindNpc,
    AllowList,
    CrossAllowList,
    SendCache,
    UiOpen,
    UiOpenByParent,
    ClientUiOpen,
    ClientUpdateUi,
    ClientCallFunction,
    ZtDefine,
};

const std::unordered_map<std::string_view, EngineRow>& engine_rows() {
    static const std::unordered_map<std::string_view, EngineRow> rows{
        {"setontimer", EngineRow::PersonalStart},
        {"registeractortimer", EngineRow::PersonalStart},
        {"setofftimer", EngineRow::PersonalStop},
        {"cancelactortimer", EngineRow::PersonalStop},
        {"hastimer", EngineRow::PersonalQuery},
        {"setontimerex", EngineRow::GlobalStart},
        {"registersystimer", EngineRow::GlobalStart},
        {"setofftimerex", EngineRow::GlobalStop},
        {"cancelsystimer", EngineRow::GlobalStop},
        {"hastimerex", EngineRow::GlobalQuery},
        {"setenvirontimer", EngineRow::MapStart},
        {"registermaptimer", EngineRow::MapStart},
        {"DelScheduled", EngineRow::ScheduleStop},
        {"HasScheduled", EngineRow::ScheduleQuery},
        {"AddScheduled", EngineRow::AddScheduled},
        {"addscheduled", EngineRow::AddScheduled},
        {"delaygoto", EngineRow::DelayGoto},
        {"grobaldelaygoto", EngineRow::GrobalDelayGoto},
        {"delaycall", EngineRow::DelayCall},
        {"checkkuafu", EngineRow::Cross},
        {"checkkuafuserver", EngineRow::Cross},
        {"bfbackcall", EngineRow::Cross},
        {"kiv:callServerFun", EngineRow::Cross},
        {"kiv:callCrossFun", EngineRow::Cross},
        {"mode:callfunarr", EngineRow::CallFunArr},
        {"AddAttListEx", EngineRow::AddAttListEx},
        {"delattlist", EngineRow::DelAttList},
        {"addbuff", EngineRow::AddBuff},
        {"kiv:RegisterTrigger", EngineRow::RegisterTrigger},
        {"kiv:RegisterTriggerByTable", EngineRow::RegisterByTable},
        {"kiv:noticeTrigger", EngineRow::Notice},
        {"kiv:CancelRegisterTrigger", EngineRow::CancelRegister},
        {"registergfun", EngineRow::RegisterGFun},
        {"kiv:setPlayerCD", EngineRow::SetPlayerCD},
        {"kiv:formPost", EngineRow::FormPost},
        {"kiv:FormPost", EngineRow::FormPost},
        {"kiv:submitform", EngineRow::SubmitForm},
        {"kiv:SubmitForm", EngineRow::SubmitForm},
        {"setformbindnpc", EngineRow::BindNpc},
        {"setclientallowfun", EngineRow::AllowList},
        {"setclientcrossallow", EngineRow::CrossAllowList},
        {"client:sendcache", EngineRow::SendCache},
        {"kiv:uiopen", EngineRow::UiOpen},
        {"kiv:UIOpen", EngineRow::UiOpen},
        {"kiv:uiopenbyparent", EngineRow::UiOpenByParent},
        {"client:uiopen", EngineRow::ClientUiOpen},
        {"client:updateui", EngineRow::ClientUpdateUi},
        {"client:callfunction", EngineRow::ClientCallFunction},
        {"ZT.define", EngineRow::ZtDefine},
    };
    return rows;
}

struct ListenRow {
    ListenFamily family;
    bool cancel;
    bool reads_tag;
    // 0: false, 1: true, n >= 2: argument n exists and is not nil
    std::uint8_t bound;
};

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
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::int64_t> parse_i64(std::string_view src) {
    std::string t;
    std::size_t i = 0;
    while (i < src.size()) {
        auto sc = ide_core::unicode::decode_at(src, i);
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
        if (v > (static_cast<unsigned __int128>(1) << 63)) return std::nullopt;
    }
    if (!neg && v > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
    return neg ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v))
               : static_cast<std::int64_t>(v);
}

bool not_nil(const std::vector<Node>& args, std::size_t pos1) {
    return args.size() >= pos1 && kind(args[pos1 - 1]) != "nil";
}

} // namespace

void Extractor::handle_call(Node call) {
    auto name_opt = lua::callee(call, in_.text);
    if (!name_opt) return;
    const std::string& name = *name_opt;
    auto args = lua::args_of(call);
    if (auto member = lib_rest(name)) {
        if (library_member(*member, args)) return;
    }
    if (!args.empty() && !fns_.contains(std::string_view(name))) api_step(name, args);
    if (listen_row(name, call, args)) return;
    if (in_.kind.server_side() && vars::var_fn(name)) accessor_step(name, args);
    if (engine_row(name, call, args)) return;
    name_patterns(name, args);
}

bool Extractor::library_member(std::string_view m, const std::vector<Node>& args) {
    auto arg = [&](std::size_t pos1) -> std::optional<Node> {
        if (args.size() < pos1) return std::nullopt;
        return args[pos1 - 1];
    };
    if (m == "mirror.put") {
        if (auto a = arg(2)) sync_fact(*a, ROLE_WRITE, 28, true, more::mirror_cache_key);
        return true;
    }
    if (m == "mirror.get" || m == "mirror.all" || m == "mirror.watch") {
        if (auto a = arg(1)) {
            auto r = sync_fact(*a, ROLE_READ, 30, false, more::mirror_cache_key);
            if (!r.recorded) {
                if (auto b = arg(2)) sync_fact(*b, ROLE_READ, 30, false, more::mirror_cache_key);
            }
        }
        return true;
    }
    if (m == "win.open") {
        if (auto a = arg(1)) name_fact(*a, KeyTag::UiPackage, ROLE_USE, 17);
        return true;
    }
    if (m == "form.near") {
        if (auto a = arg(2)) name_fact(*a, KeyTag::Npc, ROLE_USE, 14);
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
        auto r = name_fact(args[0], KeyTag::Trigger, ROLE_LISTEN, 5);
        if (r.recorded) {
            Fact& f = facts_.facts[r.index];
            f.rank = std::min(f.rank, handler.second);
            facts_.set_handler(f, std::move(handler.first));
        }
        return true;
    }
    struct TimerRow {
        std::string_view member;
        TimerFamily family;
        std::uint8_t op;
        std::size_t arg;
    };
    static constexpr TimerRow TIMERS[] = {
        {"timer.at", TimerFamily::Schedule, 0, 1},
        {"timer.sched", TimerFamily::Schedule, 0, 1},
        {"timer.unsched", TimerFamily::Schedule, 1, 1},
        {"timer.has", TimerFamily::Schedule, 2, 1},
        {"timer.actor", TimerFamily::Personal, 0, 2},
        {"timer.tick", TimerFamily::Global, 0, 1},
        {"timer.stop", TimerFamily::Global, 1, 1},
        {"timer.running", TimerFamily::Global, 2, 1},
    };
    for (const auto& t : TIMERS) {
        if (t.member == m) {
            timer_op(t.family, t.op, arg(t.arg), std::nullopt, true);
            return true;
        }
    }
    return false;
}

void Extractor::api_step(const std::string& name, const std::vector<Node>& args) {
    Side side = in_.kind.server_side() ? Side::Server : Side::Client;
    const auto* entry = api_.get(name, side);
    if (entry == nullptr && name.starts_with("zaz996:"))
        entry = api_.get(std::string_view(name).substr(7), side);
    if (entry == nullptr) return;
    for (std::size_t i = 0; i < entry->params.size() && i < args.size(); ++i) {
        const auto& param = entry->params[i];
        Node a = args[i];
        auto k = kind(a);
        if (param.ref_kind) {
            if (k != "identifier" && k != "string" && k != "number") continue;
            auto v = exact_arg(a);
            if (!v || v->value.kind != lua::Evaluated::Exact) continue;
            RefUse r;
            r.text = std::move(v->value.text);
            r.api = entry->name;
            r.param = param.name;
            r.range = v->range;
            r.ref_list = param.ref_list;
            r.ref_by = param.ref_by.value_or(ide_kiv_api::model::ApiRefBy::Either);
            r.ref_kind = *param.ref_kind;
            extra_.refs.push_back(std::move(r));
        } else if (k == "number" || k == "unary_expression") {
            auto value = parse_i64(txt(a));
            if (!value) continue;
            for (const auto& choice : api_.choices(*entry, i)) {
                if (choice.value == *value) {
                    extra_.choices.push_back(
                        {choice.label, entry->name, param.name, *value, rng(a)});
                    break;
                }
            }
        }
    }
}

void Extractor::accessor_step(const std::string& name, const std::vector<Node>& args) {
    auto fn = *vars::var_fn(name);
    if (args.size() <= fn.key_arg) return;
    Node key = args[fn.key_arg];
    auto a = exact_arg(key);
    if (!a || a->value.text.empty()) return;
    bool push_flag =
        fn.write && fn.push_arg && args.size() > *fn.push_arg && kind(args[*fn.push_arg]) == "true";
    bool partial = a->value.kind == lua::Evaluated::Prefix;
    extra_.vars.push_back(
        {a->value.text, a->range, fn.write, partial, push_flag, fn.vtype, fn.scope});
    if (!push_flag) return;
    auto prefix = push_prefix(fn.vtype, fn.scope);
    if (!prefix) return;
    std::uint8_t rank = partial ? 0 : (a->literal ? 2 : 1);
    auto i = push({KeyTag::SyncKey, std::string(*prefix) + a->value.text}, ROLE_WRITE, 28, a->range,
                  rank);
    if (partial) facts_.facts[i].flag = FLAG_PREFIX;
}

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
            s.key = *v;
            s.raw_key = std::move(v);
        }
    }
    if (row.reads_tag && args.size() >= 2) s.tag = arg_text(args[1]);
    s.dynamic = !s.raw_key || (row.reads_tag && !s.tag);
    s.cancel = row.cancel;
    s.bound = row.bound == 1 || (row.bound >= 2 && not_nil(args, row.bound));
    s.family = row.family;
    extra_.listens.push_back(std::move(s));
    return true;
}

bool Extractor::engine_row(const std::string& name, Node call, const std::vector<Node>& args) {
    auto arg = [&](std::size_t pos1) -> std::optional<Node> {
        if (args.size() < pos1) return std::nullopt;
        return args[pos1 - 1];
    };
    auto it = engine_rows().find(name);
    if (it == engine_rows().end()) {
        if (name.size() >= 12 &&
            (name.starts_with("setCrossTemp") || name.starts_with("getCrossTemp"))) {
            mark(2, name, std::nullopt, call);
            return true;
        }
        return false;
    }
    switch (it->second) {
    case EngineRow::PersonalStart:
        timer_op(TimerFamily::Personal, 0, arg(2), std::nullopt, false);
        break;
    case EngineRow::PersonalStop:
        timer_op(TimerFamily::Personal, 1, arg(2), std::nullopt, false);
        break;
    case EngineRow::PersonalQuery:
        timer_op(TimerFamily::Personal, 2, arg(2), std::nullopt, false);
        break;
    case EngineRow::GlobalStart:
        timer_op(TimerFamily::Global, 0, arg(1), std::nullopt, false);
        break;
    case EngineRow::GlobalStop:
        timer_op(TimerFamily::Global, 1, arg(1), std::nullopt, false);
        break;
    case EngineRow::GlobalQuery:
        timer_op(TimerFamily::Global, 2, arg(1), std::nullopt, false);
        break;
    case EngineRow::MapStart:
        timer_op(TimerFamily::Map, 0, arg(2), std::nullopt, false);
        if (auto a = arg(4)) fn_name_callback(*a);
        break;
    case EngineRow::ScheduleStop:
        timer_op(TimerFamily::Schedule, 1, arg(1), std::nullopt, false);
        break;
    case EngineRow::ScheduleQuery:
        timer_op(TimerFamily::Schedule, 2, arg(1), std::nullopt, false);
        break;
    case EngineRow::AddScheduled:
        add_scheduled(name, args);
        break;
    case EngineRow::DelayGoto:
        if (auto a = arg(3)) fn_name_callback(*a);
        break;
    case EngineRow::GrobalDelayGoto:
        if (auto a = arg(2)) fn_name_callback(*a);
        break;
    case EngineRow::DelayCall:
        if (auto a = arg(4)) callback_string(*a);
        break;
    case EngineRow::Cross:
        mark(2, name, std::nullopt, call);
        break;
    case EngineRow::CallFunArr:
        if (auto a = arg(1)) {
            if (auto h = arg_text(*a)) mark(1, std::move(*h), std::nullopt, *a);
        }
        break;
    case EngineRow::AddAttListEx:
        attribute_rule(3, name, call, args);
        break;
    case EngineRow::DelAttList:
        attribute_rule(4, name, call, args);
        break;
    case EngineRow::AddBuff:
        if (auto a = arg(2)) {
            if (auto b = arg_text(*a)) mark(6, std::move(*b), std::nullopt, *a);
        }
        break;
    case EngineRow::RegisterTrigger:
        runtime_register(args);
        break;
    case EngineRow::RegisterByTable:
        register_by_table(args);
        break;
    case EngineRow::Notice:
        if (auto a = arg(1)) name_fact(*a, KeyTag::Trigger, ROLE_PUBLISH, 4);
        break;
    case EngineRow::CancelRegister:
        if (auto a = arg(1)) name_fact(*a, KeyTag::Trigger, ROLE_CANCEL, 3);
        break;
    case EngineRow::RegisterGFun:
        if (auto a = arg(1)) {
            auto r = name_fact(*a, KeyTag::GlobalFn, ROLE_DEFINITION, 35);
            if (r.recorded) {
                if (auto b = arg(2))
                    facts_.set_handler(facts_.facts[r.index],
                                       handler_of(*b, std::nullopt, std::nullopt).first);
            }
        }
        break;
    case EngineRow::SetPlayerCD:
        set_player_cd(args);
        break;
    case EngineRow::FormPost:
        if (auto a = arg(1)) form_post(*a);
        break;
    case EngineRow::SubmitForm:
        submit_form(arg(1), arg(2));
        break;
    case EngineRow::BindNpc:
        bind_npc(args);
        break;
    case EngineRow::AllowList:
        allow_list(args);
        break;
    case EngineRow::CrossAllowList:
        cross_allow_list(args);
        break;
    case EngineRow::SendCache:
        send_cache(args);
        break;
    case EngineRow::UiOpen:
        if (auto a = arg(1)) name_fact(*a, KeyTag::UiPackage, ROLE_USE, 17);
        break;
    case EngineRow::UiOpenByParent:
        if (auto a = arg(1)) {
            if (!name_fact(*a, KeyTag::UiPackage, ROLE_USE, 17).recorded) {
                if (auto b = arg(2)) name_fact(*b, KeyTag::UiPackage, ROLE_USE, 17);
            }
        }
        break;
    case EngineRow::ClientUiOpen:
        if (auto a = arg(2)) name_fact(*a, KeyTag::UiPackage, ROLE_USE, 17);
        break;
    case EngineRow::ClientUpdateUi:
        if (auto a = arg(2)) name_fact(*a, KeyTag::UiPackage, ROLE_USE, 18);
        break;
    case EngineRow::ClientCallFunction:
        if (auto a = arg(2)) {
            if (auto v = arg_text(*a)) {
                std::size_t end = 0;
                while (end < v->size()) {
                    auto sc = ide_core::unicode::decode_at(*v, end);
                    bool ok = ide_core::unicode::is_alphanumeric(sc.value) || sc.value == '.' ||
                              sc.value == '_';
                    if (!ok) break;
                    end += sc.size;
                }
                std::string lead = v->substr(0, end);
                if (lead.find('.') != std::string::npos)
                    push({KeyTag::LibFn, lead}, ROLE_USE, 38, rng(*a), 0);
            }
        }
        break;
    case EngineRow::ZtDefine:
        if (in_.kind.tag == FileKindTag::ConvertedTable) {
            if (auto a = arg(1)) name_fact(*a, KeyTag::Config, ROLE_DEFINITION, 27);
        }
        break;
    }
    return true;
}

void Extractor::attribute_rule(std::uint8_t kind_, const std::string& name, Node call,
                               const std::vector<Node>& args) {
    if (args.size() >= 2) {
        if (auto g = arg_text(args[1])) {
            std::optional<std::string> detail;
            if (args.size() >= 3) detail = arg_text(args[2]);
            mark(kind_, std::move(*g), std::move(detail), args[1]);
        }
    }
    recalc_rule(name, call);
}

void Extractor::name_patterns(const std::string& name, const std::vector<Node>& args) {
    bool listen = name.starts_with("kiv:registerListen") || name == "kiv:registerlistencache";
    if (name.starts_with("kiv:getPlayer") || listen || name == "kiv:getcache") {
        if (args.empty()) return;
        std::string prefix(vars::client_read_prefix(name).value_or(""));
        auto r = sync_fact(args[0], ROLE_READ, 30, true,
                           [&](std::string_view k) { return prefix + std::string(k); });
        if (!listen) return;
        ListenSite s;
        bool prefix_fact = false;
        if (r.recorded) {
            s.key = facts_.facts[r.index].key.name;
            prefix_fact = facts_.facts[r.index].is_prefix();
        }
        if (args.size() >= 2) s.tag = arg_text(args[1]);
        s.raw_key = arg_text(args[0]);
        s.range = rng(args[0]);
        s.dynamic = !r.recorded || prefix_fact || !s.tag;
        s.bound = not_nil(args, 4);
        s.family = ListenFamily::Cache;
        extra_.listens.push_back(std::move(s));
        return;
    }
    if (name.ends_with(":var")) {
        std::string_view rest = name;
        while (rest.ends_with(":var"))
            rest.remove_suffix(4);
        std::string lower = ide_core::unicode::lower_ascii(rest);
        if (lower == "sc" ||
            (lower.size() >= 5 && (lower.ends_with("scope") || lower.ends_with("watch")))) {
            scope_var(args);
        }
        return;
    }
    if (name.starts_with("GUI:") && name.ends_with("_Create") &&
        in_.kind.tag == FileKindTag::GuiLayout && args.size() >= 2) {
        if (auto id = arg_text(args[1])) {
            push({KeyTag::UiNode, in_.kind.name + "/" + *id}, ROLE_DEFINITION, 19, rng(args[1]), 2);
        }
    }
}

} // namespace ide_kiv_model::extract
