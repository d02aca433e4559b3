#pragma once
// The rule registry: 102 rows in run order, each with its kind, default level, optional
// pack, opt-in flag and title; the rows the engine checks itself carry their functions.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ide-core/names.hpp"
#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/finding.hpp"

namespace ide_kiv_rules::registry {

enum class RuleKind : std::uint8_t { File, Project, Model, Gate, External };

inline constexpr ide_core::names::Name<RuleKind> RULE_KIND_NAMES[] = {
    {RuleKind::File, "File"},
    {RuleKind::Project, "Project"},
    {RuleKind::Model, "Model"},
    {RuleKind::Gate, "Gate"},
    {RuleKind::External, "External"}};

// Plain functions, so that the table is one constant.
using Applies = bool (*)(const corpus::Corpus&, const corpus::SourceFile&);
using RunFile = void (*)(const corpus::Corpus&, const corpus::SourceFile&, std::vector<Hit>&);
// A project row's findings, by path. A run over some files keeps only theirs: a row asks
// `wants` before it works out a finding the run would drop.
class Pairs : public std::vector<std::pair<std::string, Hit>> {
public:
    Pairs() = default;
    explicit Pairs(std::function<bool(std::string_view)> wanted) : wanted_(std::move(wanted)) {}
    bool wants(std::string_view path) const { return !wanted_ || wanted_(path); }

private:
    std::function<bool(std::string_view)> wanted_;
};
using RunProject = void (*)(const corpus::Corpus&, Pairs&);

struct RuleDef {
    RuleKind kind = RuleKind::External;
    std::string_view id;
    std::string_view title;
    std::string_view pack; // empty: none
    bool opt_in = false;
    Level level = Level::Warning;
    // File rows: applies and run; Project rows: run_project; the other kinds: none.
    Applies applies = nullptr;
    RunFile run = nullptr;
    RunProject run_project = nullptr;

    constexpr bool checked() const {
        return kind == RuleKind::File      ? applies && run
               : kind == RuleKind::Project ? run_project != nullptr
                                           : false;
    }
};

// The compiled-in table, in run order.
std::span<const RuleDef> rules();

const RuleDef* find(std::span<const RuleDef> table, std::string_view id);

} // namespace ide_kiv_rules::registry
