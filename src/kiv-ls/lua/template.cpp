// Trigger-callback templates: the function a RegisterTrigger entry names, with the
// parameters the framework metadata or the API database give its trigger.
#include "kiv-ls/lua/template.hpp"

#include <algorithm>

#include "ide-core/unicode.hpp"
#include "ide-kiv-model/fill.hpp"

namespace kiv_ls::templates {

namespace {

using ide_kiv_meta::query::EntryMatch;
using ide_kiv_meta::query::TemplateMatch;

// Compares ranges directly instead of using std::isalnum, whose result depends on the locale and
// which is undefined for negative char values.
bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Makes a valid Lua identifier from any trigger name: ASCII letters and digits stay, every other
// character becomes one underscore, and a leading lowercase letter is raised. "login" gives
// onLogin, "9a-b.c:d" gives on9a_b_c_d, and an empty name gives just "on".
std::string callback_name(std::string_view trigger) {
    std::string word;
    for (std::size_t i = 0; i < trigger.size();) {
        auto scalar = ide_core::unicode::decode_at(trigger, i);
        word += scalar.size == 1 && is_ascii_alnum(trigger[i]) ? trigger[i] : '_';
        // Advancing by the decoded size makes a multi-byte character count once, so "登录" yields
        // two underscores.
        i += scalar.size;
    }
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = char(word[0] - 'a' + 'A');
    return "on" + word;
}

// The metadata's register signature and interceptor flag for the trigger, when it knows it.
struct MetaFacts {
    // Borrowed from the metadata, so it must not be used after the metadata is gone; null when the
    // trigger is known but has no register signature.
    const ide_kiv_meta::types::Signature* signature = nullptr;
    bool interceptor = false;
};

std::optional<MetaFacts> meta_facts(const ide_kiv_meta::query::MetaIndex* meta,
                                    std::string_view trigger) {
    if (!meta) return std::nullopt;
    auto found = meta->resolve_trigger(trigger);
    if (!found) return std::nullopt;
    // The match is either a trigger of its own or a family that covers the name, such as "takeonX"
    // for "takeon12". Both carry a signature and an interceptor flag.
    if (const auto* e = std::get_if<EntryMatch>(&*found)) {
        const auto& sig = e->trigger->register_signature;
        return MetaFacts{sig ? &*sig : nullptr, e->trigger->interceptor};
    }
    const auto& t = std::get<TemplateMatch>(*found);
    const auto& sig = t.family->register_signature;
    return MetaFacts{sig ? &*sig : nullptr, t.family->interceptor};
}

// Tries the sources in order and takes the first that gives an answer: metadata parameters, named
// parameters of the API entry, the API signature text, then a single "actor".
std::vector<std::string> callback_params(const std::optional<MetaFacts>& facts,
                                         const ide_kiv_api::db::ApiDb& api,
                                         std::string_view trigger) {
    // An empty metadata list does not count as an answer, so the API entry can still supply names.
    if (facts && facts->signature && !facts->signature->params.empty())
        return facts->signature->params;
    const auto* entry = api.get(trigger, ide_kiv_api::model::Side::Server);
    // A function that shares the trigger's name says nothing about the callback, so its parameters
    // are ignored.
    if (entry && entry->kind == ide_kiv_api::model::ApiKind::Trigger) {
        std::vector<std::string> names;
        for (const auto& p : entry->params) {
            if (!p.name.empty()) names.push_back(p.name);
        }
        if (!names.empty()) return names;
        // Here an empty list does count: "OnEmpty()" gives a callback without parameters, while a
        // signature without parentheses falls through to "actor".
        if (auto parsed = parse_signature(entry->signature)) return *parsed;
    }
    return {"actor"};
}

} // namespace

CallbackTemplate trigger_callback(const ide_kiv_meta::query::MetaIndex* meta,
                                  const ide_kiv_api::db::ApiDb& api, std::string_view trigger) {
    auto facts = meta_facts(meta, trigger);
    CallbackTemplate out{callback_name(trigger), callback_params(facts, api, trigger), {}};
    // The interceptor hint depends on the metadata flag alone, so it appears even when the
    // parameters came from the API entry.
    std::string body = facts && facts->interceptor ? "  -- 拦截型：return false 阻断\n" : "";
    body += "  \n";
    out.text = ide_kiv_model::fill("local function {}({})\n{}end\n",
                                   {out.name, ide_kiv_model::join(out.params, ", "), body});
    return out;
}

std::optional<std::vector<std::string>> parse_signature(std::string_view signature) {
    auto open = signature.find('(');
    auto close = signature.rfind(')');
    // The last test covers text such as "f) x (", where the closing parenthesis comes first and
    // the length computed below would wrap around.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    auto names = ide_core::unicode::split_params(signature.substr(open + 1, close - open - 1));
    // Varargs are dropped only as a piece of their own, so "f(a, ...)" leaves just a.
    std::erase(names, "...");
    return names;
}

} // namespace kiv_ls::templates
