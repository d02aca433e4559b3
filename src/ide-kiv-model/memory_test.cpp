/*
 * Checks the memory estimates by comparison, not against fixed byte counts, since capacities and
 * object sizes depend on the standard library. One test adds one thing at a time to a small file
 * model, one copies a model and then changes a file in the copy to see what counts as shared, and
 * one files models and watches the index estimate grow.
 */
#include "ide-kiv-model/memory.hpp"

#include <array>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ide-kiv-model/model_testing.hpp"

namespace ide_kiv_model {
namespace {

using ide_kiv_model_test::fact;
using ide_kiv_model_test::file;

// Too long for a string's inline buffer, so each copy of it has a heap buffer to count.
const std::string LONG_TEXT(200, 'x');

// The smallest useful file: a single trigger fact, which gives the handler and detail additions a
// fact to attach to.
FileModel estimated_file(std::string path) {
    return file(std::move(path), {fact(KeyTag::Trigger, "t", {}, ROLE_LISTEN, 0)});
}

// Each addition, made to a small file model, makes its estimate larger.
TEST(MemoryEstimate, GrowsWithWhatAFileModelHolds) {
    const std::vector<std::pair<const char*, std::function<void(FileModel&)>>> additions = {
        {"a longer path", [](FileModel& f) { f.path = std::make_shared<std::string>(LONG_TEXT); }},
        {"facts",
         [](FileModel& f) {
             // All of these facts have the same short key, so the growth comes from the vector's
             // buffer.
             for (int i = 0; i < 100; ++i)
                 f.facts.facts.push_back(fact(KeyTag::Form, "f", {}, ROLE_USE, 9));
         }},
        {"a handler",
         [](FileModel& f) {
             HandlerRef h;
             h.name = LONG_TEXT;
             f.facts.set_handler(f.facts.facts[0], h);
         }},
        {"a detail", [](FileModel& f) { f.facts.set_detail(f.facts.facts[0], LONG_TEXT); }},
        {"a variable access",
         [](FileModel& f) {
             f.extra.vars.emplace_back();
             f.extra.vars.back().key = LONG_TEXT;
         }},
        {"a timer",
         [](FileModel& f) {
             f.extra.timers.emplace_back();
             f.extra.timers.back().id = LONG_TEXT;
         }},
        {"a red site",
         [](FileModel& f) {
             f.extra.reds.emplace_back();
             f.extra.reds.back().cond_reads = {LONG_TEXT, LONG_TEXT};
         }},
        {"form names",
         [](FileModel& f) {
             f.extra.form_info.emplace();
             f.extra.form_info->allow = std::vector{LONG_TEXT};
         }},
        {"a UI main",
         [](FileModel& f) {
             f.extra.ui_main.emplace();
             f.extra.ui_main->node = LONG_TEXT;
         }},
        {"a kind name", [](FileModel& f) { f.kind.name = LONG_TEXT; }},
    };
    for (const auto& [what, add] : additions) {
        // A new model for each addition, so no case can pass on growth left by an earlier one.
        FileModel f = estimated_file("a.lua");
        const std::size_t before = memory::file_model(f);
        add(f);
        EXPECT_GT(memory::file_model(f), before) << what;
    }
}

TEST(MemoryEstimate, CountsAFileModelSharedByCopiesOnce) {
    KivModel a;
    a.insert(estimated_file("a.lua"));
    a.insert(estimated_file("b.lua"));
    // Copying the model copies the shared pointers, so both hold the very same two file models.
    KivModel b = a;
    const std::array<const KivModel*, 1> one{&a};
    const std::array<const KivModel*, 2> both{&a, &b};
    const auto alone = memory::file_models(one);
    EXPECT_GT(alone.all, 0u);
    EXPECT_EQ(alone.shared, 0u);
    EXPECT_EQ(memory::file_models(both).all, alone.all);
    // Every file now has two holders, so the shared part equals the whole.
    EXPECT_EQ(memory::file_models(both).shared, alone.all);

    // The copy's own version of b.lua is counted beside the shared a.lua.
    b.remove_from_index("b.lua");
    // Built anew, so it is a separate object from the b.lua that `a` still holds, and larger by
    // the long name.
    FileModel changed = estimated_file("b.lua");
    changed.extra.global_names = {LONG_TEXT};
    b.insert(std::move(changed));
    // Three distinct models are left: a.lua, the old b.lua and the new one. All three count in
    // `all`, above the two in `alone`, but only a.lua has two holders, so `shared` falls below
    // `alone.all`.
    const auto apart = memory::file_models(both);
    EXPECT_GT(apart.all, alone.all);
    EXPECT_GT(apart.shared, 0u);
    EXPECT_LT(apart.shared, alone.all);
}

TEST(MemoryEstimate, IndexGrowsWithKeysAndFiles) {
    KivModel m;
    // Taken as a baseline instead of expecting zero, as even an empty hash table may report
    // buckets.
    const std::size_t empty = memory::index(m);
    m.insert(estimated_file("a.lua"));
    const std::size_t one = memory::index(m);
    EXPECT_GT(one, empty);
    // A second file under a new, long key adds an index entry, the key's text and a node in the
    // file map.
    m.insert(file("b.lua", {fact(KeyTag::Trigger, LONG_TEXT, {}, ROLE_LISTEN, 0)}));
    EXPECT_GT(memory::index(m), one);
}

} // namespace
} // namespace ide_kiv_model
