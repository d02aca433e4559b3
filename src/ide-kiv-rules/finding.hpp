#pragma once
// What rules report and what a check run hands back: a rule appends `Hit`s, the run turns
// each into a `Finding` (rule id, file, settled level) and returns them in a `Report`.
// Plain values: nothing here points into the corpus or the model.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ide-core/names.hpp"

namespace ide_kiv_model {
class KivModel;
}

namespace ide_kiv_rules {

enum class Level : std::uint8_t { Info = 0, Warning = 1, Error = 2 };

inline constexpr ide_core::names::Name<Level> LEVEL_NAMES[] = {
    {Level::Info, "Info"}, {Level::Warning, "Warning"}, {Level::Error, "Error"}};

// The nine bytes that open every skip note.
inline constexpr std::string_view SKIP_PREFIX = "[跳过] ";

inline bool is_skip_note(std::string_view message) {
    return message.starts_with(SKIP_PREFIX);
}

// Fills each "{}" of `tmpl` with the next argument, in order; other braces stay as written
// (several texts hold literal braces, so they never go through fmt).
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args);

struct Replace {
    std::string text;
    std::uint32_t line = 0, col = 0, end_line = 0, end_col = 0;
    bool operator==(const Replace&) const = default;
};
struct StripBom {
    bool operator==(const StripBom&) const = default;
};
using FixEdit = std::variant<Replace, StripBom>;

struct QuickFix {
    std::string title;
    std::vector<FixEdit> edits;
    bool operator==(const QuickFix&) const = default;
};

struct Hit {
    std::string message;
    std::string hint;
    std::vector<QuickFix> fixes;
    std::optional<std::uint32_t> line, col, end_line, end_col;
    std::optional<Level> level;

    // A hit about the file as a whole: no position, no fixes, the rule's level.
    static Hit file(std::string_view message, std::string_view hint) {
        return Hit{std::string(message), std::string(hint), {}, {}, {}, {}, {}, {}};
    }
    bool operator==(const Hit&) const = default;
};

struct Finding {
    std::string file;
    std::string rule;
    std::string message;
    std::string hint;
    std::vector<QuickFix> fixes;
    std::optional<std::uint32_t> line, col, end_line, end_col;
    Level level = Level::Info;
    bool operator==(const Finding&) const = default;
};

struct Report {
    std::vector<Finding> findings;
    // "warn" / "info" to the number the minimum level removed; absent when none was.
    std::optional<std::map<std::string, std::uint32_t>> hidden;
    std::uint32_t errors = 0;
    std::uint32_t warnings = 0;
    std::uint32_t infos = 0;
    std::uint32_t skipped = 0;
};

struct CheckOptions {
    std::optional<std::set<std::string>> rules;
    std::vector<std::string> files;
    std::optional<std::map<std::string, std::set<std::uint32_t>>> changed_lines;
    std::shared_ptr<const ide_kiv_model::KivModel> model;
    std::optional<Level> min_level;
};

// The heap `fixes` hold, estimated as ide-kiv-model/memory.hpp estimates, for the memory
// breakdowns of what keeps findings.
std::size_t fixes_heap(const std::vector<QuickFix>& fixes);

} // namespace ide_kiv_rules
