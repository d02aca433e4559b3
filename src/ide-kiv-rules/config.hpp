#pragma once
// `.kiv/rules.toml`: opt-in packs and rules switched on, rules switched off, levels
// overridden and paths exempted per rule. Read afresh by every check run.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ide-core/error.hpp"
#include "ide-core/glob.hpp"
#include "ide-kiv-rules/finding.hpp"
#include "ide-kiv-rules/registry.hpp"

namespace ide_kiv_rules::config {

struct RulesConfig {
    std::uint32_t schema = 0;
    std::vector<std::string> packs;
    std::vector<std::string> enable;
    std::vector<std::string> disable;
    std::map<std::string, std::string> level;
    std::map<std::string, std::vector<std::string>> exempt;

    // Whether the row takes part in a run without an explicit rule set.
    bool enabled(const registry::RuleDef& row) const;
    // The level "level" sets for the rule, when it names one.
    std::optional<Level> level_override(std::string_view id) const;
};

// "error", "warning"/"warn", "info" after trimming and ASCII lower-casing.
std::optional<Level> parse_level(std::string_view name);

struct Loaded {
    RulesConfig config;
    // The file exists but could not be read as UTF-8 text; the defaults stand in. Not set for
    // a file past its bound or no regular file, which the read says itself; the defaults
    // stand in for it as well.
    bool unreadable = false;
};

// Defaults when the file is absent or unreadable; InvalidInput "{path}: {reason}" when it
// is readable but not a valid configuration.
ide_core::Result<Loaded> read(const std::filesystem::path& root);
// The same over text in hand; `path` names it in errors.
ide_core::Result<RulesConfig> parse(std::string_view text, std::string_view path);

// One exemption pattern: a plain path (itself and what lies under it) or a glob whose
// `*` and `?` cross "/".
class Pat {
public:
    explicit Pat(std::string_view pattern);
    bool matches(std::string_view file) const;

private:
    std::variant<std::string, ide_core::glob::Glob> pat_;
};

class Exemptions {
public:
    explicit Exemptions(const RulesConfig& config);
    bool exempt(std::string_view rule, std::string_view file) const;

private:
    std::map<std::string, std::vector<Pat>, std::less<>> by_rule_;
};

// `file` equals `dir` or lies under it ("/" right after it).
inline bool is_under_or_equal(std::string_view file, std::string_view dir) {
    return file == dir ||
           (file.size() > dir.size() && file.starts_with(dir) && file[dir.size()] == '/');
}

} // namespace ide_kiv_rules::config
