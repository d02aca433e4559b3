#pragma once
// Snippet extraction for the extractor's table tests: a Lua text and a file kind in,
// facts (as short texts) and records out.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "ide-kiv-model/extract.hpp"

namespace ide_kiv_model::extract::testing {

// A database with a few entries: "giveitem" (item names, by name), "mongen" (monster
// list), "setmode" (numbered choices), "kivfn" on the client.
const ide_kiv_api::db::ApiDb& test_db();

inline FileKind kind(FileKindTag tag, std::string name = {}, bool main = false) {
    return {tag, std::move(name), main};
}

inline Output extract(const std::string& src, const FileKind& k,
                      std::vector<std::string> libs = {"ZS"}) {
    LibNames names(libs);
    FileInput in{"p.lua", k, src, names};
    auto out = extract_file(in, test_db());
    return out ? std::move(*out) : Output{};
}

inline std::string pos(const Range& r) {
    return fmt::format("{}:{}-{}:{}", r.start.line, r.start.character, r.end.line, r.end.character);
}

// "trigger:OnX role=1 kind=1 rank=2 [prefix] [h=name/tag/priority/target] [d=detail]"
inline std::string describe(const FactList& list, const Fact& f, bool with_range = false) {
    std::string s = fmt::format("{}:{} role={} kind={} rank={}", key_serialised(f.key.tag),
                                f.key.name, f.role, f.kind, f.rank);
    if (f.is_prefix()) s += " prefix";
    if (const auto* h = list.handler(f)) {
        s += " h=" + h->name;
        if (h->tag) s += "/tag=" + *h->tag;
        if (h->priority) s += fmt::format("/p={}", *h->priority);
        if (h->target) s += "/@" + pos(*h->target);
    }
    if (auto d = list.detail(f)) s += " d=" + std::string(*d);
    if (with_range) s += " @" + pos(f.range);
    return s;
}

inline std::vector<std::string> facts(const Output& o, bool with_range = false) {
    std::vector<std::string> out;
    for (const auto& f : o.facts.facts)
        out.push_back(describe(o.facts, f, with_range));
    return out;
}

} // namespace ide_kiv_model::extract::testing
