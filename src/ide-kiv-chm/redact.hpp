#pragma once
// Redaction of sensitive values (IP addresses, accounts and passwords,
// connection URLs and strings, keys and tokens, server URLs with ports) in help
// text before it is shown. The rules come from the compiled-in rule file,
// compiled once per process; an unreadable file gives no rules at all.
//
//   rules()                  the process-wide rule table, in scanning order
//   scan(text)               the values found, ordered by start, ties by rule id
//   redact_hits(text, hits)  the text with each value replaced by "[REDACTED:<category>]"
//   redact(text)             both steps at once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ide-core/names.hpp"
#include "ide-core/regex.hpp"

namespace ide_kiv_chm::sensitive {

enum class Category : std::uint8_t {
    Ip = 0,
    Credential = 1,
    Secret = 2,
    Connection = 3,
    ServerUrl = 4,
};

// The rule file's and the corpus's spelling, and the name inside a marker.
inline constexpr ide_core::names::Name<Category> CATEGORY_NAMES[] = {
    {Category::Ip, "ip"},
    {Category::Credential, "credential"},
    {Category::Secret, "secret"},
    {Category::Connection, "connection"},
    {Category::ServerUrl, "serverUrl"},
};
std::string_view category_id(Category category);
// Exact, case-sensitive; none for any other text.
std::optional<Category> category_from_id(std::string_view id);

struct Rule {
    std::string id;
    Category category;
    ide_core::regex::Regex pattern;
    // Capture group holding the value; the whole match when absent.
    std::optional<std::string> group;
    // A value in which this finds a match is not a hit.
    std::optional<ide_core::regex::Regex> ignore;
};

struct Hit {
    // The id of the rule that found it; a view of the rule table's text.
    std::string_view rule;
    Category category = Category::Ip;
    // Byte offsets into the scanned text, half-open, on character boundaries.
    std::size_t start = 0;
    std::size_t end = 0;
    // 1-based; only line feeds start a line.
    std::size_t line = 1;

    bool operator==(const Hit&) const = default;
};

// The rule table of the compiled-in rule file, built on the first call.
const std::vector<Rule>& rules();

// A rule table from rule-file text: empty when the text is not one JSON object
// with `rules`; a rule with an unknown category or a pattern that does not
// compile is left out.
std::vector<Rule> compile_rules(std::string_view json_text);

// The values that `rule_table` finds in `text`. Hits view the rules' ids, so
// the table must outlive them (the process-wide one always does).
std::vector<Hit> scan(std::string_view text, std::span<const Rule> rule_table);
std::vector<Hit> scan(std::string_view text);

// `text` with the spans of `hits` (found by `scan` in the same text) replaced;
// overlapping or touching spans become one marker named by the earliest,
// longest hit.
std::string redact_hits(std::string_view text, std::span<const Hit> hits);

// scan() and redact_hits() with the process-wide rules.
std::string redact(std::string_view text);

} // namespace ide_kiv_chm::sensitive
