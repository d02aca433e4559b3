#include "ide-kiv-chm/redact.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "ide-core/gzip.hpp"
#include "ide-core/json.hpp"
#include "ide-core/unicode.hpp"

// The rule file; defined by the embedded-data library the program links.
namespace kiv_data {
std::span<const std::uint8_t> sensitive_rules();
}

namespace ide_kiv_chm::sensitive {

namespace {

constexpr std::string_view MARKER_OPEN = "[REDACTED:";
constexpr std::string_view MARKER_CLOSE = "]";

// A required text field of a rule object; null or another type is a fault of
// the whole file.
const std::string* required_text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

enum class Optional { Absent, Text, Fault };

Optional optional_text(const nlohmann::json& object, const char* key, const std::string*& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return Optional::Absent;
    if (!it->is_string()) return Optional::Fault;
    out = it->get_ptr<const std::string*>();
    return Optional::Text;
}

std::vector<Rule> read_rules(const nlohmann::json& doc) {
    if (!doc.is_object()) return {};
    auto list = doc.find("rules");
    if (list == doc.end() || !list->is_array()) return {};

    std::vector<Rule> out;
    out.reserve(list->size());
    for (const auto& def : *list) {
        if (!def.is_object()) return {};
        const std::string* id = required_text(def, "id");
        const std::string* category = required_text(def, "category");
        const std::string* pattern = required_text(def, "pattern");
        if (!id || !category || !pattern) return {};
        const std::string* group = nullptr;
        const std::string* ignore = nullptr;
        const Optional has_group = optional_text(def, "group", group);
        const Optional has_ignore = optional_text(def, "ignoreValue", ignore);
        if (has_group == Optional::Fault || has_ignore == Optional::Fault) return {};

        // From here on a fault costs this rule only.
        auto cat = category_from_id(*category);
        if (!cat) continue;
        auto compiled = ide_core::regex::Regex::compile(*pattern);
        if (!compiled) continue;
        std::optional<ide_core::regex::Regex> ignore_re;
        if (has_ignore == Optional::Text) {
            auto re = ide_core::regex::Regex::compile(*ignore);
            if (!re) continue;
            ignore_re = *std::move(re);
        }
        out.push_back(Rule{
            .id = *id,
            .category = *cat,
            .pattern = *std::move(compiled),
            .group = group ? std::optional<std::string>(*group) : std::nullopt,
            .ignore = std::move(ignore_re),
        });
    }
    return out;
}

std::vector<Rule> load_builtin() {
    const auto bytes = kiv_data::sensitive_rules();
    // The blob is gzip-compressed JSON; plain text is taken as it is.
    if (bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b) {
        auto text = ide_core::gunzip(bytes);
        if (!text) return {};
        return compile_rules(*text);
    }
    return compile_rules(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool starts_with_marker(std::string_view value) {
    return value.starts_with(MARKER_OPEN);
}

// One past `pos`, on the next character boundary.
std::size_t step_one(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return pos + 1;
    return pos + ide_core::unicode::decode_at(text, pos).size;
}

void scan_rule(std::string_view text, const Rule& rule, std::vector<Hit>& out) {
    std::optional<std::size_t> group_index;
    if (rule.group) group_index = rule.pattern.group_index(*rule.group);

    std::size_t pos = 0;
    rule.pattern.for_each_from(
        text, 0, [&](const ide_core::regex::Match& m) -> std::optional<std::size_t> {
            std::size_t start = m.start;
            std::size_t end = m.end;
            if (group_index && *group_index < m.groups.size() && m.groups[*group_index]) {
                start = m.groups[*group_index]->first;
                end = m.groups[*group_index]->second;
            }
            // Restart where the value ends, not where the match ends: the delimiter
            // a match consumed after its value may open the next match.
            const std::size_t next = end > pos ? end : step_one(text, pos);

            const std::string_view value = text.substr(start, end - start);
            const bool ignored = value.empty() || starts_with_marker(value) ||
                                 (rule.ignore && rule.ignore->find_at(value, 0).has_value());
            if (!ignored)
                out.push_back(
                    Hit{.rule = rule.id, .category = rule.category, .start = start, .end = end});

            if (next > text.size()) return std::nullopt;
            pos = next;
            return next;
        });
}

} // namespace

std::string_view category_id(Category category) {
    return ide_core::names::name(CATEGORY_NAMES, category, "ip");
}

std::optional<Category> category_from_id(std::string_view id) {
    return ide_core::names::from_name(CATEGORY_NAMES, id);
}

std::vector<Rule> compile_rules(std::string_view json_text) {
    try {
        auto doc = ide_core::json::parse_strict(json_text);
        if (!doc) return {};
        return read_rules(*doc);
    } catch (const std::exception&) {
        // Without rules nothing is redacted; the help text itself still shows.
        return {};
    }
}

const std::vector<Rule>& rules() {
    // Built by the first caller; the others wait for it (function-local static).
    static const std::vector<Rule> table = load_builtin();
    return table;
}

std::vector<Hit> scan(std::string_view text, std::span<const Rule> rule_table) {
    std::vector<Hit> hits;
    for (const Rule& rule : rule_table)
        scan_rule(text, rule, hits);

    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.rule < b.rule;
    });

    std::size_t line = 1;
    std::size_t counted = 0;
    for (Hit& hit : hits) {
        line += static_cast<std::size_t>(
            std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                       text.begin() + static_cast<std::ptrdiff_t>(hit.start), '\n'));
        counted = hit.start;
        hit.line = line;
    }
    return hits;
}

std::vector<Hit> scan(std::string_view text) {
    return scan(text, rules());
}

std::string redact_hits(std::string_view text, std::span<const Hit> hits) {
    if (hits.empty()) return std::string(text);

    std::vector<const Hit*> order;
    order.reserve(hits.size());
    for (const Hit& hit : hits)
        order.push_back(&hit);
    std::stable_sort(order.begin(), order.end(), [](const Hit* a, const Hit* b) {
        if (a->start != b->start) return a->start < b->start;
        return a->end > b->end;
    });

    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    std::size_t i = 0;
    while (i < order.size()) {
        const Hit& head = *order[i];
        // Hits of another text must not cut outside this one.
        const std::size_t group_start = std::min(head.start, text.size());
        std::size_t group_end = std::max(group_start, std::min(head.end, text.size()));
        for (++i; i < order.size() && order[i]->start <= group_end; ++i) {
            group_end = std::max(group_end, std::min(order[i]->end, text.size()));
        }
        if (group_end <= pos) continue;
        const std::size_t from = std::max(group_start, pos);
        out.append(text.substr(pos, from - pos));
        out.append(MARKER_OPEN);
        out.append(category_id(head.category));
        out.append(MARKER_CLOSE);
        pos = group_end;
    }
    out.append(text.substr(pos));
    return out;
}

std::string redact(std::string_view text) {
    const std::vector<Hit> hits = scan(text);
    return redact_hits(text, hits);
}

} // namespace ide_kiv_chm::sensitive
