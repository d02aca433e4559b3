// The string-argument stage of completion: the framework's and the engine's calls whose
// arguments name forms, form functions, configuration tables, UI packages, business
// modules, keys, callbacks, triggers and official-table rows.
#include <algorithm>

#include "ide-core/regex.hpp"
#include "ide-kiv-model/fill.hpp"
#include "kiv-ls/lua/complete.hpp"
#include "kiv-ls/lua/signature.hpp"
#include "kiv-ls/state.hpp"

namespace kiv_ls::complete {

namespace {

using ide_core::regex::Regex;
using ide_kiv_model::fill;

// Each pattern ends in `$` and is run on the line up to the cursor, so it matches only while the
// cursor stands inside the still open string. The captured text excludes both quote characters,
// and the last group that took part is what the edit replaces.
struct Patterns {
    Regex submit_fn = Regex::fixed(R"re(submitform\(\s*["']([^"']*)["']\s*,\s*["']([^"']*)$)re");
    Regex submit_form = Regex::fixed(R"re(submitform\(\s*["']([^"']*)$)re");
    Regex config = Regex::fixed(R"re(\bconfig\[\s*["']([^"']*)$)re");
    // Form and function share one string here, split at the first slash: `formPost("Bag/us` gives
    // "Bag" and "us". post_form refuses a slash, so the two patterns never match the same text.
    Regex post_fn = Regex::fixed(R"re(\bformPost\(\s*["']([^"'/]*)/([^"']*)$)re");
    Regex post_form = Regex::fixed(R"re(\bformPost\(\s*["']([^"'/]*)$)re");
    // Two alternatives with a group each: the plain calls take the package as first argument
    // (group 1), the client: calls as second (group 2). Hit::has_second tells which one matched.
    Regex ui_open = Regex::fixed(
        R"re((?:uiopen|UIOpen|uiopenbyparent|ZUI\.win\.open)\(\s*["']([^"']*)$|client:(?:uiopen|updateui)\(\s*[^,()"']*,\s*["']([^"']*)$)re");
    Regex mode = Regex::fixed(R"re(\bmode\[\s*["']([^"']*)$)re");
    // One bare word may stand before the key as a first argument.
    Regex mirror = Regex::fixed(R"re(\bZUI\.mirror\.\w+\(\s*(?:\w+\s*,\s*)?["']([^"']*)$)re");
    Regex trigger = Regex::fixed(
        R"re((?:noticeTrigger|RegisterTrigger|CancelRegisterTrigger)\(\s*["']([^"']*)$)re");
};

// The patterns are built on the first call and shared from then on; the language makes the
// initialisation of a local static thread-safe.
const Patterns& patterns() {
    static const Patterns p;
    return p;
}

// Holds copies of the captured texts. has_second separates a second group that matched empty text
// from one that took no part: right after the opening quote in `client:uiopen(a, "` both texts are
// empty, and only the flag shows that the second argument is meant.
struct Hit {
    std::string first;
    std::string second;
    bool has_second = false;
};

// Searches anywhere in the prefix, so code may stand before the call. Group 0 is the whole match,
// hence the test for more than two groups before reading the second. A group that took no part
// reads as empty text.
std::optional<Hit> match(const Regex& re, std::string_view prefix) {
    auto m = re.find_at(prefix, 0);
    if (!m) return std::nullopt;
    Hit h;
    h.first = std::string(m->group(prefix, 1).value_or(""));
    if (m->groups.size() > 2) {
        h.has_second = m->groups[2].has_value();
        h.second = std::string(m->group(prefix, 2).value_or(""));
    }
    return h;
}

// Returns a pointer into the caller's vector, or null for an unknown name. Callers keep the vector
// in a local for as long as they use the form.
const ide_kiv_model::FormSummary* form_named(const std::vector<ide_kiv_model::FormSummary>& forms,
                                             std::string_view name) {
    auto it =
        std::find_if(forms.begin(), forms.end(), [&](const auto& f) { return f.name == name; });
    return it == forms.end() ? nullptr : &*it;
}

// Functions that are not allowed are still offered, marked with `outside_allow`, because the two
// callers word that case differently.
Items form_fn_items(const ide_kiv_model::FormSummary& form, std::string_view typed,
                    std::string_view outside_allow, std::uint32_t line, std::uint32_t character) {
    Items out;
    for (const auto& fn : form.functions) {
        if (!std::string_view(fn.name).starts_with(typed)) continue;
        out.push_back(item(fn.name, FUNCTION, std::string(fn.allowed ? "表单函数" : outside_allow),
                           edit(typed, line, character, fn.name)));
    }
    return out;
}

// Variable keys, client cache keys or callback strings for an open string argument.
std::optional<Items> open_string_items(const state::Loaded& loaded, std::uint32_t line,
                                       std::uint32_t character, std::string_view prefix,
                                       std::string_view before) {
    auto typed = open_string(prefix);
    if (!typed) return std::nullopt;
    auto call = signature::call_context(before);
    if (!call) return std::nullopt;
    const auto& [name, index] = *call;
    // A known accessor takes this branch only when the cursor is in its key argument; in any other
    // argument the later checks still get their turn.
    if (auto accessor = ide_kiv_model::vars::var_fn(name); accessor && accessor->key_arg == index)
        return var_key_items(loaded, *accessor, *typed, line, character);
    // Tests whether a list came back, not whether it has items, so a client key call without
    // matches stops here.
    if (auto keys = client_key_items(loaded, name, index, *typed, line, character)) return keys;
    auto positions = callback_arg(name);
    if (std::find(positions.begin(), positions.end(), index) != positions.end())
        return callback_items(loaded, *typed, line, character);
    return std::nullopt;
}

} // namespace

Items ui_package_items(const state::Loaded& loaded, std::string_view typed, std::uint32_t line,
                       std::uint32_t character) {
    // The first index says whether the logic file is present, the second whether the layout is. A
    // package with a layout alone reads [0][1], the text for missing logic.
    static constexpr std::string_view DETAILS[2][2] = {
        {"UI 包", "UI 包 · 缺逻辑"}, {"UI 包 · 缺布局", "UI 包 · 逻辑与布局齐全"}};
    Items out;
    for (const auto& p : loaded.model.ui_packages()) {
        if (!std::string_view(p.name).starts_with(typed)) continue;
        out.push_back(item(p.name, MODULE,
                           std::string(DETAILS[p.main.has_value()][p.layout.has_value()]),
                           edit(typed, line, character, p.name)));
    }
    return out;
}

// Tries the line patterns first, then the lookups by call name. A pattern that matches settles the
// answer, even with an empty list, except that an unknown form gives none and leaves the request
// to the next stage of the chain.
std::optional<Items> string_arg(const state::Loaded& loaded, const std::string& path,
                                std::uint32_t line, std::uint32_t character,
                                std::string_view prefix, std::string_view before) {
    const auto& re = patterns();
    const auto& model = loaded.model;
    if (auto h = match(re.submit_fn, prefix)) {
        // Kept in a local because `form` points into it.
        auto forms = model.forms();
        const auto* form = form_named(forms, h->first);
        if (!form) return std::nullopt;
        return form_fn_items(*form, h->second, "表单函数（不在白名单）", line, character);
    }
    if (auto h = match(re.submit_form, prefix)) {
        Items out;
        for (const auto& f : model.forms()) {
            if (!std::string_view(f.name).starts_with(h->first)) continue;
            out.push_back(item(f.name, MODULE,
                               fill("表单 · {} 个函数", {ide_kiv_model::num(f.functions.size())}),
                               edit(h->first, line, character, f.name)));
        }
        return out;
    }
    if (auto h = match(re.config, prefix)) {
        Items out;
        const ide_kiv_model::Key first{ide_kiv_model::KeyTag::Config, h->first};
        // The index is ordered, so table names sharing a prefix lie side by side. Typed "it"
        // starts at the first name not below "it", goes through "item" and "itemex", and stops at
        // "map" or at the first key with another tag.
        for (auto it = model.index.lower_bound(first);
             it != model.index.end() && it->first.tag == ide_kiv_model::KeyTag::Config &&
             it->first.name.view().starts_with(h->first);
             ++it) {
            out.push_back(item(it->first.name.view(), STRUCT, "配置表",
                               edit(h->first, line, character, it->first.name.view())));
        }
        return out;
    }
    if (auto h = match(re.post_fn, prefix)) {
        auto forms = model.forms();
        const auto* form = form_named(forms, h->first);
        if (!form) return std::nullopt;
        return form_fn_items(*form, h->second, "表单函数（不在白名单，服务端会拒绝）", line,
                             character);
    }
    if (auto h = match(re.post_form, prefix)) {
        Items out;
        for (const auto& f : model.forms()) {
            if (!std::string_view(f.name).starts_with(h->first)) continue;
            // The label is the bare form name while the inserted text adds the slash: "Ba" becomes
            // "Bag/". Completion then opens again and post_fn takes over with the functions of
            // that form.
            auto it = item(f.name, MODULE,
                           fill("表单 · {} 个函数", {ide_kiv_model::num(f.functions.size())}),
                           edit(h->first, line, character, f.name + "/"));
            it["filterText"] = f.name;
            it["command"] = retrigger();
            out.push_back(std::move(it));
        }
        return out;
    }
    if (auto h = match(re.ui_open, prefix)) {
        return ui_package_items(loaded, h->has_second ? h->second : h->first, line, character);
    }
    if (auto h = match(re.mode, prefix)) {
        Items out;
        for (const auto& s : model.workspace_symbols("", 5000)) {
            if (s.tag != static_cast<std::uint8_t>(ide_kiv_model::KeyTag::Mode) ||
                !std::string_view(s.name).starts_with(h->first))
                continue;
            out.push_back(
                item(s.name, MODULE, "业务模块", edit(h->first, line, character, s.name)));
        }
        return out;
    }
    // Works from the enclosing call's name and argument index instead of a pattern, and wins over
    // the mirror and trigger patterns below when it returns a list.
    if (auto items = open_string_items(loaded, line, character, prefix, before)) return items;
    // The empty prefix offers each sync key in full, as these calls are treated as adding nothing
    // to it.
    if (auto h = match(re.mirror, prefix))
        return sync_key_items(loaded, "", h->first, line, character);
    if (auto h = match(re.trigger, prefix))
        return trigger_items(loaded, h->first, line, character, false);
    // The last attempt, driven by the API's parameter descriptions; its none becomes the answer of
    // the whole stage.
    return ref_items(loaded, path, before, prefix, line, character);
}

} // namespace kiv_ls::complete
