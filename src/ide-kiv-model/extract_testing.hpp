/*
 * Turns a Lua snippet into short fact texts that a test can compare with plain strings. A test
 * names a file kind, runs the snippet through the extractor against a fixed API database, and
 * prints the resulting facts in list order. On the way each successful extraction is also checked
 * against the table of allowed fact kinds, so a test fails on an inconsistent fact even when it
 * never looks at it.
 */
#pragma once
// Snippet extraction for the extractor's table tests: a Lua text and a file kind in,
// facts (as short texts) and records out.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ide-kiv-model/extract.hpp"

namespace ide_kiv_model_test {

using namespace ide_kiv_model;
using namespace ide_kiv_model::extract;

// A database with a few entries: "giveitem" (item names, by name), "mongen" (monster
// list), "setmode" (numbered choices), "kivfn" on the client.
inline const ide_kiv_api::db::ApiDb& test_db() {
    // Runs once, on the first call; later calls return the same object.
    static const ide_kiv_api::db::ApiDb db = [] {
        using namespace ide_kiv_api::model;
        ApiData data;
        auto entry = [](std::string name, Side side, std::vector<Param> params) {
            ApiEntry e;
            e.name = std::move(name);
            e.side = side;
            e.kind = ApiKind::Function;
            e.params = std::move(params);
            return e;
        };
        auto param = [](std::string name, std::optional<ApiRefKind> kind = std::nullopt,
                        std::optional<ApiRefBy> by = std::nullopt, bool list = false,
                        std::string desc = {}) {
            Param p;
            p.name = std::move(name);
            p.ref_kind = kind;
            p.ref_by = by;
            p.ref_list = list;
            p.desc = std::move(desc);
            return p;
        };
        data.entries.push_back(
            entry("giveitem", Side::Server,
                  {param("actor"), param("item", ApiRefKind::Item, ApiRefBy::Name)}));
        // The one list parameter here, and it leaves open whether its values are names or ids.
        data.entries.push_back(entry("mongen", Side::Server,
                                     {param("mons", ApiRefKind::Monster, std::nullopt, true)}));
        data.entries.push_back(entry("setmode", Side::Server,
                                     {param("actor"), param("mode", std::nullopt, std::nullopt,
                                                            false, "0: 关闭\n1: 开启\n-1: 默认")}));
        // The sole client-side entry, and the sole one that refers by id.
        data.entries.push_back(
            entry("kivfn", Side::Client, {param("npc", ApiRefKind::Npc, ApiRefBy::Id)}));
        return ide_kiv_api::db::ApiDb::from_data(std::move(data));
    }();
    return db;
}

inline FileKind kind(FileKindTag tag, std::string name = {}, bool main = false) {
    return {tag, std::move(name), main};
}

// Every fact has the role and a key tag its kind allows.
inline void expect_kinds_hold(const FactList& list) {
    for (const auto& f : list.facts) {
        // Empty for a kind with no registered producer. That is reported and skipped, because the
        // checks below read through info.
        auto info = fact_kind_info(f.kind);
        if (!info) {
            ADD_FAILURE() << "fact kind " << int(f.kind) << " is made by no producer";
            continue;
        }
        EXPECT_EQ(f.role, info->role) << "kind " << int(f.kind) << " " << f.key.name;
        // The allowed tags are a bit set with the tag's number as the bit position: a tag numbered
        // 3 is tested against 1 << 3 = 8. The set therefore works only while tag numbers stay
        // below its bit width.
        EXPECT_TRUE(info->tags & (1u << static_cast<unsigned>(f.key.tag)))
            << "kind " << int(f.kind) << " with key tag " << key_serialised(f.key.tag);
    }
}

// By default the one library name is ZS, which is why ZS.f counts as a library member in the tests
// and Other.f does not.
inline Output extract(const std::string& src, const FileKind& k,
                      std::vector<std::string> libs = {"ZS"}) {
    LibNames names(libs);
    FileInput in{"p.lua", k, src, names, nullptr};
    auto out = extract_file(in, test_db());
    // A failed extraction becomes an empty Output, so the caller sees no facts and no records.
    if (!out) return Output{};
    expect_kinds_hold(out->facts);
    return std::move(*out);
}

inline std::string pos(const Range& r) {
    return fmt::format("{}:{}-{}:{}", r.start.line, r.start.character, r.end.line, r.end.character);
}

// "trigger:OnX role=1 kind=1 rank=2 [prefix] [h=name/tag/priority/target] [d=detail]"
inline std::string describe(const FactList& list, const Fact& f, bool with_range = false) {
    // The fixed part is always printed; the parts below appear only when present and in this
    // order, since expected texts match literally. A handler with a target but no tag or priority
    // ends as "h=onA/@0:15-0:18".
    std::string s = fmt::format("{}:{} role={} kind={} rank={}", key_serialised(f.key.tag),
                                f.key.name.view(), f.role, f.kind, f.rank);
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

// Neither sorts nor removes duplicates, so comparisons also pin the extractor's order.
inline std::vector<std::string> facts(const Output& o, bool with_range = false) {
    std::vector<std::string> out;
    for (const auto& f : o.facts.facts)
        out.push_back(describe(o.facts, f, with_range));
    return out;
}

} // namespace ide_kiv_model_test
