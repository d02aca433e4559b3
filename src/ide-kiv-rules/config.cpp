/*
 * Turns the text of a project's rules file into a RulesConfig and answers what a check run asks of
 * it: is a rule on, at which level, and for which files is it exempt. `read` fetches the bytes and
 * settles a missing or unreadable file, then hands the text to `parse`, which checks types key by
 * key and stops at the first wrong one. Rule ids, pack names and level names are not checked
 * there. Exemptions is built from a finished configuration and turns each pattern into a Pat once,
 * ahead of the lookups.
 */
#include "ide-kiv-rules/config.hpp"

#include <algorithm>
#include <expected>
#include <limits>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-api/whole_file.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-project/toml_reader.hpp"

namespace ide_kiv_rules::config {

namespace fs = std::filesystem;
using ide_core::ErrorKind;
using ide_core::IdeError;

namespace {

// Names the offending value's place, as the parser's own errors do.
std::string type_error(std::string_view key, std::string_view expected, const toml::node& at) {
    // `at_position` brings its own leading " at", so no space stands before the last placeholder.
    return fmt::format("invalid value for key `{}`: expected {}{}", key, expected,
                       ide_kiv_project::config::at_position(at.source().begin));
}

// The strings of array `n`; otherwise the node that is not one (the array or an element).
std::expected<std::vector<std::string>, const toml::node*> strings(const toml::node& n) {
    // The error points into the parsed table, so it must be used while that table lives; `parse`
    // formats it at once.
    const toml::array* arr = n.as_array();
    if (!arr) return std::unexpected(&n);
    std::vector<std::string> out;
    for (const toml::node& item : *arr) {
        const auto* s = item.as_string();
        if (!s) return std::unexpected(&item);
        out.push_back(s->get());
    }
    return out;
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

} // namespace

bool RulesConfig::enabled(const registry::RuleDef& row) const {
    // `disable` is asked first and so beats both `enable` and `packs`.
    if (contains(disable, row.id)) return false;
    if (!row.opt_in) return true;
    if (contains(enable, row.id)) return true;
    // Without the check for an empty pack, an empty string in `packs` would switch on opt-in rules
    // that belong to no pack.
    return !row.pack.empty() && contains(packs, row.pack);
}

std::optional<Level> parse_level(std::string_view name) {
    const std::string n = ide_core::unicode::lower_ascii(ide_core::unicode::trim_white_space(name));
    if (n == "error") return Level::Error;
    if (n == "warning" || n == "warn") return Level::Warning;
    if (n == "info") return Level::Info;
    return std::nullopt;
}

std::optional<Level> RulesConfig::level_override(std::string_view id) const {
    // `level` has the plain string comparator, so the lookup needs a std::string. A name that is
    // no level gives the same answer as a missing entry.
    auto it = level.find(std::string(id));
    return it == level.end() ? std::nullopt : parse_level(it->second);
}

ide_core::Result<RulesConfig> parse(std::string_view text, std::string_view path) {
    auto fail = [&](std::string_view reason) {
        return std::unexpected(IdeError(ErrorKind::InvalidInput, fill("{}: {}", {path, reason})));
    };
    auto table = ide_kiv_project::config::parse_toml(text);
    if (!table) return fail(table.error().message);
    RulesConfig cfg;
    if (const toml::node* n = table->get("schema")) {
        const auto* i = n->as_integer();
        // The range is checked in 64 bits, before the cast: 4294967295 passes, while 4294967296
        // would wrap to 0 and -1 to 4294967295.
        if (!i || i->get() < 0 || i->get() > std::numeric_limits<std::uint32_t>::max())
            return fail(type_error("schema", "an unsigned 32-bit integer", *n));
        cfg.schema = static_cast<std::uint32_t>(i->get());
    }
    // Only the first pair spells out its type; the braces after it take the same one.
    for (auto [key, out] :
         {std::pair{"packs", &cfg.packs}, {"enable", &cfg.enable}, {"disable", &cfg.disable}}) {
        const toml::node* n = table->get(key);
        if (!n) continue;
        auto list = strings(*n);
        if (!list) return fail(type_error(key, "an array of strings", *list.error()));
        *out = std::move(*list);
    }
    if (const toml::node* n = table->get("level")) {
        const toml::table* t = n->as_table();
        if (!t) return fail(type_error("level", "a table of strings", *n));
        for (const auto& [k, v] : *t) {
            // The value is kept as written and interpreted by `level_override`, so a misspelt
            // level is no error here.
            const auto* s = v.as_string();
            if (!s) return fail(type_error("level", "a table of strings", v));
            cfg.level[std::string(k.str())] = s->get();
        }
    }
    if (const toml::node* n = table->get("exempt")) {
        const toml::table* t = n->as_table();
        if (!t) return fail(type_error("exempt", "a table of string arrays", *n));
        for (const auto& [k, v] : *t) {
            auto list = strings(v);
            if (!list) return fail(type_error("exempt", "a table of string arrays", *list.error()));
            cfg.exempt[std::string(k.str())] = std::move(*list);
        }
    }
    return cfg;
}

ide_core::Result<Loaded> read(const fs::path& root) {
    const fs::path path = root / ".kiv" / "rules.toml";
    std::error_code ec;
    // Passing `ec` keeps a failing lookup from throwing; it then counts as absent.
    const bool exists = fs::exists(path, ec);
    constexpr auto BOUND = ide_kiv_project::MAX_CONFIG_FILE_BYTES;
    auto bytes = ide_kiv_api::whole_file::read(path, BOUND);
    // Left out, the file has been said as such by the read: no second reason for it.
    if (!bytes && ide_kiv_api::whole_file::reported(bytes.error(), BOUND))
        return Loaded{RulesConfig{}, false};
    // toml++ would call non-UTF-8 text a parse error; such a file is unreadable instead.
    if (!bytes || !ide_core::unicode::is_valid_utf8(*bytes)) return Loaded{RulesConfig{}, exists};
    auto cfg = parse(*bytes, path.string());
    if (!cfg) return std::unexpected(cfg.error());
    return Loaded{std::move(*cfg), false};
}

Pat::Pat(std::string_view pattern) {
    std::string_view p = ide_core::unicode::trim_white_space(pattern);
    while (p.starts_with("./"))
        p.remove_prefix(2);
    std::string s(p);
    std::replace(s.begin(), s.end(), '\\', '/');
    if (s.find_first_of("*?[") != std::string::npos) {
        auto g = ide_core::glob::Glob::compile(s, ide_core::glob::Flavor::StarCrossesSlash);
        if (g) {
            pat_ = std::move(*g);
            return;
        }
        // A pattern that does not compile becomes a plain path: "dev/[ab" then covers that very
        // name and what lies under it.
        pat_ = std::move(s);
        return;
    }
    // `is_under_or_equal` looks for the "/" right after the stored path, so "dev/" must become
    // "dev": kept whole, it would miss "dev/x.lua", where "x" follows.
    while (s.ends_with('/'))
        s.pop_back();
    pat_ = std::move(s);
}

bool Pat::matches(std::string_view file) const {
    if (const auto* plain = std::get_if<std::string>(&pat_)) return is_under_or_equal(file, *plain);
    return std::get<ide_core::glob::Glob>(pat_).matches(file);
}

Exemptions::Exemptions(const RulesConfig& config) {
    for (const auto& [rule, patterns] : config.exempt) {
        // A rule with an empty list gets an entry too, which exempts nothing.
        auto& pats = by_rule_[rule];
        for (const std::string& p : patterns)
            pats.emplace_back(p);
    }
}

bool Exemptions::exempt(std::string_view rule, std::string_view file) const {
    auto it = by_rule_.find(rule);
    if (it == by_rule_.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const Pat& p) { return p.matches(file); });
}

} // namespace ide_kiv_rules::config
