#pragma once
// Test helpers for the rule families: a file text in, the rule's hits out as short texts.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "ide-kiv-rules/registry.hpp"

namespace ide_kiv_rules_test {

using namespace ide_kiv_rules;

inline corpus::Dirs dev_dirs(bool server = true, bool client = true) {
    corpus::Dirs dirs;
    if (server) dirs.server_dev = "srv/dev/";
    if (client) dirs.client_kiv_dev = "cli/kiv/dev/";
    return dirs;
}

// "message", then "@line:col-end_line:end_col" when placed ("@line" for a line alone), then
// " fix:title=text" per fix.
inline std::string show(const Hit& h) {
    std::string s = h.message;
    if (h.line) s += "@" + std::to_string(*h.line);
    if (h.line && h.col)
        s += ":" + std::to_string(*h.col) + "-" + std::to_string(h.end_line.value_or(0)) + ":" +
             std::to_string(h.end_col.value_or(0));
    for (const QuickFix& fx : h.fixes) {
        s += " fix:" + fx.title;
        for (const FixEdit& e : fx.edits)
            if (const auto* r = std::get_if<Replace>(&e)) s += "=" + r->text;
    }
    return s;
}

// The registry row's hits on the file; none when its predicate declines the file.
inline std::vector<std::string> run_rule(std::string_view rule, const corpus::Corpus& corpus,
                                         const corpus::SourceFile& file) {
    const registry::RuleDef* row = registry::find(registry::rules(), rule);
    std::vector<Hit> hits;
    if (row->applies(corpus, file)) row->run(corpus, file, hits);
    std::vector<std::string> shown;
    for (const Hit& h : hits)
        shown.push_back(show(h));
    return shown;
}

inline std::vector<std::string> run_rule(std::string_view rule, const std::string& rel,
                                         corpus::Zone zone, const std::string& text,
                                         const corpus::Dirs& dirs = dev_dirs()) {
    const auto corpus = corpus::Corpus::of("/p", dirs, {});
    return run_rule(rule, *corpus, corpus::SourceFile::from_bytes(rel, "/p/" + rel, zone, text));
}

// One file for one rule: where it lies, its zone, its text and the hits expected.
struct PlacedCase {
    const char* rel;
    corpus::Zone zone;
    std::string text;
    std::vector<std::string> hits;
};

// Where a rule looks: whether it reports anything on a file at this place whose text
// would give it a hit.
struct Placement {
    const char* rule;
    const char* rel;
    corpus::Zone zone;
    bool examined;
};

inline void expect_placements(std::span<const Placement> cases,
                              const std::function<std::string(std::string_view rule)>& text,
                              const corpus::Dirs& dirs = dev_dirs()) {
    for (const Placement& c : cases)
        EXPECT_EQ(!run_rule(c.rule, c.rel, c.zone, text(c.rule), dirs).empty(), c.examined)
            << c.rule << " " << c.rel;
}

} // namespace ide_kiv_rules_test
