// A model brought up to date by any history of editor buffers and disk changes answers every
// query as a fresh build of the same disk does, once every buffer is closed.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ide-kiv-model/model.hpp"
#include "ide-kiv-model/model_testing.hpp"

namespace ide_kiv_model::update_history {
namespace {

using ide_kiv_model_test::SmallProject;
using Lines = std::vector<std::string>;

// Names that sort differently by whole path and by component ("a/x.lua" before "a.lua"),
// every walked slot, a trigger script bound through the guide, a form, a module, a UI
// package, a layout and the client NPC list. No hidden names and no links: a build's walk
// skips them, an update does not.
const std::vector<std::string> PATHS = {
    "S/dev/a.lua",
    "S/dev/a/x.lua",
    "S/dev/a/y/z.lua",
    "S/dev/a-b.lua",
    "S/dev/b.lua",
    "S/dev/触发/登录.lua",
    "S/dev/表单/shop.lua",
    "S/dev/业务/bag.lua",
    "C/kiv/dev/a.lua",
    "C/kiv/dev/ui/bag/main.lua",
    "C/GUIExport/kiv/bag/main.lua",
    "C/scripts/game_config/cfg_npclist.lua",
};
// Holds two entries of PATHS, x.lua and y/z.lua. Its siblings "S/dev/a.lua" and "S/dev/a-b.lua"
// only share the beginning of its name, so an update of the folder must leave them as they are.
const std::string DIRECTORY = "S/dev/a";

// Lines whose facts share keys across files: registrations with their own or a library
// handler, definitions, calls, publishes, sync keys with a prefix, configuration uses, and a
// line too long to index.
const std::vector<std::string> LINES = {
    "RegisterTrigger = { evA = h }",
    "RegisterTrigger = { evA = h, evB = ZS.f }",
    "RegisterTrigger = { evB = { callBack = ZS.f, priority = 2 } }",
    "function h() end",
    "function ZS.f() end",
    "function main() end",
    "ZS.f()",
    "h()",
    "kiv:noticeTrigger(\"evA\")",
    "setint(a, \"k\" .. x, 1, true)",
    "setint(a, \"kk\", 1, true)",
    "local v = getint(a, \"kk\")",
    "local c = config.cfg_item[1]",
    "--" + std::string(20001, 'x'),
};

// The guides are GBK: "登录" maps to OnLogin, then to evA.
const std::string GUIDE_PATH = "S/main/tguide.lua";
// Each history starts with the first entry on disk, and run_history's log labels a guide by
// comparing it with GUIDES[0], so the order matters.
const std::vector<std::string> GUIDES = {
    "t = {\n  [\"\xB5\xC7\xC2\xBC\"] = {\"OnLogin\"},\n}\n",
    "t = {\n  [\"\xB5\xC7\xC2\xBC\"] = {\"evA\"},\n}\n",
};

// A fixed generator: std::mt19937 gives the same numbers everywhere, the library's
// distributions need not.
struct Dice {
    std::mt19937 gen;
    // Gives 0 to n - 1, so below(12) ends at 11. n must not be zero, as the remainder would be
    // undefined.
    std::size_t below(std::size_t n) { return gen() % n; }
    // The reference points into the given vector, which must not be empty and must outlive the use
    // of the result.
    template <typename T> const T& pick(const std::vector<T>& from) {
        return from[below(from.size())];
    }
    // Draws one to four lines. A skipped long line still uses up its draw, so the text can be
    // shorter than drawn, or empty when every draw was skipped.
    std::string text() {
        std::string out;
        for (std::size_t n = 1 + below(4); n > 0; --n) {
            // The long line is rare: most texts index.
            const std::string& line = pick(LINES);
            // The long line is the only one over 100 characters, and one draw of it in three is
            // kept: 1/14 * 1/3, about one line in 42. The second roll is made only for that line,
            // so changing LINES shifts every later number of a seed.
            if (line.size() > 100 && below(3) != 0) continue;
            out += line + "\n";
        }
        return out;
    }
};

// ---- Answers, one line each.

std::string show(const Range& r) {
    // These overloads are plain functions, so each must be declared above the ones that call it.
    return fmt::format("{}:{}-{}:{}", r.start.line, r.start.character, r.end.line, r.end.character);
}

std::string show(const Key& k) {
    return fmt::format("{}:{}", key_serialised(k.tag), k.name.view());
}

// An absent value prints as "-" and an empty string as nothing, so the two stay apart in a
// comparison.
std::string show(const std::optional<HandlerRef>& h) {
    if (!h) return "-";
    return fmt::format("{}/{}/{}/{}", h->name, h->tag.value_or("-"),
                       h->priority ? std::to_string(*h->priority) : "-",
                       h->target ? show(*h->target) : "-");
}

// Every part goes into the line, the target's path and range too, so two sites on the same fact
// that resolve to different files compare as different.
std::string show(const Site& s) {
    const Fact& f = s.fact;
    return fmt::format("{}@{} {} r{} k{} n{} f{} h{} d{} -> {}@{}", s.path, show(f.range),
                       show(f.key), f.role, f.kind, f.rank, f.flag, show(s.handler),
                       s.detail.value_or("-"), s.target_path.value_or("-"), show(s.target_range));
}

// The sites keep the order the model gave them. Sorting here would hide a model that holds the
// right sites in another order than a build's.
std::string show(const std::vector<Site>& sites) {
    std::vector<std::string> out;
    for (const auto& s : sites)
        out.push_back(show(s));
    return fmt::format("[{}]", fmt::join(out, "; "));
}

std::string show(const std::optional<catalog::DocRef>& d) {
    if (!d) return "-";
    return fmt::format("{}/{}/{}/{}", d->title.value_or("-"), d->path.value_or("-"),
                       d->url.value_or("-"), d->signature.value_or("-"));
}

std::string show(const std::optional<bool>& b) {
    return b ? (*b ? "yes" : "no") : "-";
}

std::string show(const std::optional<JumpResult>& j) {
    if (!j) return "none";
    return fmt::format("{} {} many{} doc {} {}", static_cast<int>(j->action), j->message, j->many,
                       show(j->doc), show(j->sites));
}

// The trigger part has two levels of absence: no trigger at all prints one "-", while a trigger
// without info still prints its doc, public flag and framework.
std::string show(const std::optional<SymbolAt>& s) {
    if (!s) return "none";
    std::string trigger = "-";
    if (s->trigger) {
        const auto& t = *s->trigger;
        trigger = fmt::format("{}/{}/{}/public{}/{}", t.info ? t.info->name : "-",
                              t.info ? t.info->cn_name.value_or("-") : "-", show(t.doc),
                              t.is_public, show(t.framework));
    }
    return fmt::format("{} {} {} {} f{} n{} r{} k{} trigger {} counts {} {} {} {} {} {} {} {} {}",
                       show(s->key), show(s->handler), s->detail.value_or("-"), show(s->range),
                       s->flag, s->rank, s->role, s->kind, trigger, s->defs, s->listens,
                       s->publishes, s->allows, s->uses, s->writes, s->reads, s->cancels,
                       s->listen_files);
}

// Every answer of the query interface on the files and keys of either model, positions at
// the starts, ends and second columns of every fact.
Lines answers(const KivModel& m, const KivModel& other, const kiv_test::FixtureTree& tree) {
    Lines out;
    // The limit of 1000 is meant to be out of reach for a dozen short files; a list cut short
    // would hide differences past the cut.
    for (const std::string q : {"", "eva", "evb", "h", "f", "zs", "kk", "onlogin", "shop", "bag"}) {
        for (const auto& s : m.workspace_symbols(q, 1000)) {
            out.push_back(fmt::format("symbol {}: {} {} {}@{} t{}", q, s.name, s.detail, s.path,
                                      show(s.range), s.tag));
        }
    }
    std::map<std::string, std::set<std::pair<std::uint32_t, std::uint32_t>>> spots;
    std::set<Key> keys;
    // Positions and keys come from both models, so answers(a, b) and answers(b, a) ask the same
    // questions in the same sorted order and can be compared line by line. A fact that only one
    // model holds is still asked of the other.
    for (const KivModel* model : {&m, &other}) {
        for (const auto& [path, file] : model->files) {
            auto& at = spots[path];
            for (const auto& f : file->facts.facts) {
                at.emplace(f.range.start.line, f.range.start.character);
                // The second column lies inside the fact or at its end, and the end itself probes
                // the boundary. For a fact one character wide the two coincide, and the set keeps
                // one.
                at.emplace(f.range.start.line, f.range.start.character + 1);
                at.emplace(f.range.end.line, f.range.end.character);
            }
        }
        for (const auto& [key, refs] : model->index)
            keys.insert(key);
    }
    // Files that neither model holds get a position too, so a deleted path is still asked about
    // and must answer alike.
    for (const auto& rel : PATHS)
        spots[rel].emplace(0, 0);
    for (const auto& [rel, at] : spots) {
        const std::string path = tree.path(rel);
        for (const auto& lens : m.code_lenses(path)) {
            out.push_back(fmt::format("lens {}: {} {} {} {} prefix{} warn{}", rel, lens.title,
                                      show(lens.key), show(lens.range), lens.count, lens.prefix,
                                      lens.warn));
        }
        for (auto [line, character] : at) {
            const Position pos{line, character};
            const std::string where = fmt::format("{}@{}:{}", rel, line, character);
            out.push_back(fmt::format("jump {}: {}", where, show(m.jump_from(path, pos))));
            out.push_back(fmt::format("symbol at {}: {}", where, show(m.symbol_at(path, pos))));
            for (bool decl : {false, true}) {
                auto refs = m.references(path, pos, decl);
                out.push_back(fmt::format("refs {} {}: {}", where, decl,
                                          refs ? show(*refs) : std::string("none")));
            }
        }
    }
    for (const auto& key : keys) {
        for (std::uint8_t flag : {0, 1})
            out.push_back(fmt::format("matching {} {}: {}", show(key), flag,
                                      show(m.sites_matching(key, flag))));
        if (key.tag == KeyTag::Trigger) {
            out.push_back(fmt::format("trigger {}: files {} public {} doc {}", show(key),
                                      m.trigger_handler_files(key.name.view()),
                                      m.is_public_trigger(key.name.view()),
                                      show(m.doc_for(key.name.view(), std::nullopt))));
        }
    }
    // Goes through every tag, not just those of the collected keys, so a kind that should be empty
    // is checked as well.
    for (std::size_t tag = 0; tag < KEY_TAG_COUNT; ++tag) {
        for (const auto& [name, sites] : m.sites_of_kind(static_cast<KeyTag>(tag)))
            out.push_back(fmt::format("kind {} {}: {}", tag, name, show(sites)));
    }
    for (const auto& f : m.forms()) {
        std::vector<std::string> fns;
        for (const auto& fn : f.functions)
            fns.push_back(
                fmt::format("{}@{} {} {}", fn.name, show(fn.range), fn.callers, fn.allowed));
        out.push_back(fmt::format("form {} {} [{}] stale [{}] bad {} callers {} allow {}", f.name,
                                  f.path, fmt::join(fns, "; "), fmt::join(f.stale_allow, ", "),
                                  show(f.bad_calls), f.callers, f.has_allow));
    }
    for (const auto& u : m.ui_packages()) {
        out.push_back(fmt::format("ui {} missing [{}] {} {} {} {} opens {} complete {}", u.name,
                                  fmt::join(u.missing_nodes, ", "), u.main.value_or("-"),
                                  u.layout.value_or("-"), u.class_name.value_or("-"),
                                  u.node.value_or("-"), u.opens, u.complete));
    }
    for (const auto& s : m.sync_key_summaries()) {
        out.push_back(fmt::format("sync {} writes {} reads {} f{} s{}", s.key, show(s.writes),
                                  show(s.reads), s.flag, s.status));
    }
    for (const auto& c : m.callback_files()) {
        out.push_back(fmt::format("callbacks {} {} {} [{}]", c.dir, c.file, c.path,
                                  fmt::join(c.functions, ", ")));
    }
    for (const auto& c : m.config_summaries()) {
        out.push_back(fmt::format("config {} {} {} {} {} uses {} listed {}", c.name,
                                  c.server.value_or("-"), c.client.value_or("-"),
                                  c.workbook.value_or("-"), c.definition.value_or("-"), c.uses,
                                  c.listed));
    }
    for (const auto& t : m.trigger_summaries()) {
        out.push_back(fmt::format("trigger summary {} {} {} {} {} icpt {} public {} fw {}", t.name,
                                  t.cn_name.value_or("-"), t.handlers, t.handler_files,
                                  t.publishers, t.interceptor, t.is_public, show(t.framework)));
    }
    for (const auto& d : m.diagnose()) {
        out.push_back(
            fmt::format("diag {}@{} {} {} / {}", d.file, show(d.range), d.code, d.message, d.hint));
    }
    // Both loops count from zero up to and including Cross and Big, so an enumerator added after
    // either would not be queried until the bound is moved.
    for (std::uint8_t scope = 0; scope <= static_cast<std::uint8_t>(VarScope::Cross); ++scope) {
        for (std::uint8_t type = 0; type <= static_cast<std::uint8_t>(VarType::Big); ++type) {
            for (const auto& v :
                 m.var_keys(static_cast<VarScope>(scope), static_cast<VarType>(type))) {
                out.push_back(fmt::format("var {} {} {} w{} r{} p{}", scope, type, v.key, v.writes,
                                          v.reads, v.pushed));
            }
        }
    }
    return out;
}

// What the language server does with its documents and the watcher's events: buffers reach
// the model before anything else is answered, a closed document is read again from disk,
// and the disk's word on an open document waits until it closes.
struct Editor {
    SmallProject& project;
    std::map<std::string, std::string> docs;
    std::set<std::string> dirty;

    KivModel& model() { return project.model; }
    std::string path(const std::string& rel) const { return project.tree->path(rel); }

    void flush() {
        // The exchange empties the set before the updates run, so each buffer is sent once however
        // often it was edited since the last flush. Buffers go out in path order, not in the order
        // of the edits.
        for (const auto& rel : std::exchange(dirty, {})) {
            if (auto doc = docs.find(rel); doc != docs.end())
                model().update_buffer(path(rel), doc->second);
        }
    }
    // Pending buffers go first, so the model sees edits made before the event in their order. A
    // folder is never a key of docs, so its event reaches the model even while a document below it
    // is open; close() reads that document from disk later.
    void changed_on_disk(const std::string& rel) {
        flush();
        if (!docs.contains(rel)) model().update_file(path(rel));
    }
    // The path leaves dirty as well, so text typed since the last flush is dropped and never
    // reaches the model. The document must be out of docs before the disk is read, as from here on
    // the disk decides.
    void close(const std::string& rel) {
        docs.erase(rel);
        dirty.erase(rel);
        model().update_file(path(rel));
    }
};

// One seeded history; the steps it took, for the failure message.
Lines run_history(std::uint32_t seed, int steps, SmallProject& p) {
    Dice dice{std::mt19937(seed)};
    Editor ed{p, {}, {}};
    Lines log;
    // Returns a copy of the name, because close() erases the map entry that a reference would
    // point into. With no document open it draws nothing, and the step does nothing.
    auto open_doc = [&]() -> std::optional<std::string> {
        if (ed.docs.empty()) return std::nullopt;
        auto it = ed.docs.begin();
        std::advance(it, static_cast<long>(dice.below(ed.docs.size())));
        return it->first;
    };
    for (int step = 0; step < steps; ++step) {
        // Drawn on every step, also for those that choose an open document instead.
        const std::string& rel = dice.pick(PATHS);
        // Twelve outcomes: typing has two of them, 1 and 2, and 11 falls to the default.
        switch (dice.below(12)) {
        case 0: // open what is on disk
            if (!p.tree->exists(rel) || ed.docs.contains(rel)) break;
            log.push_back("open " + rel);
            // The buffer equals the disk here but is marked dirty all the same, so the next flush
            // takes the file through update_buffer.
            ed.docs[rel] = p.tree->read(rel);
            ed.dirty.insert(rel);
            break;
        case 1:
        case 2: // type
            if (auto doc = open_doc()) {
                log.push_back("edit " + *doc);
                ed.docs[*doc] = dice.text();
                ed.dirty.insert(*doc);
            }
            break;
        case 3: // save, and the watcher reports the write
            if (auto doc = open_doc()) {
                log.push_back("save " + *doc);
                // The document stays open, so changed_on_disk only flushes here: the model learns
                // the saved text from the buffer, and reads the file when the document closes.
                p.tree->add({*doc, ed.docs[*doc]});
                ed.changed_on_disk(*doc);
            }
            break;
        case 4:
            if (auto doc = open_doc()) {
                log.push_back("close " + *doc);
                ed.close(*doc);
            }
            break;
        case 5: // another program writes
            log.push_back("write " + rel);
            p.tree->add({rel, dice.text()});
            ed.changed_on_disk(rel);
            break;
        case 6:
            log.push_back("delete " + rel);
            // Removing a path that is not there is no error, so the model is also told of
            // deletions of files it never had.
            std::filesystem::remove(p.tree->path(rel));
            ed.changed_on_disk(rel);
            break;
        case 7: // reported changed with the same bytes
            log.push_back("touch " + rel);
            ed.changed_on_disk(rel);
            break;
        case 8:
            log.push_back("delete " + DIRECTORY);
            std::filesystem::remove_all(p.tree->path(DIRECTORY));
            ed.changed_on_disk(DIRECTORY);
            break;
        case 9: // a folder moved in: one event for it
            log.push_back("write folder " + DIRECTORY);
            for (const auto& file : PATHS) {
                // The slash keeps "S/dev/a.lua" and "S/dev/a-b.lua" out; only x.lua and y/z.lua
                // are written.
                if (file.starts_with(DIRECTORY + "/")) p.tree->add({file, dice.text()});
            }
            ed.changed_on_disk(DIRECTORY);
            break;
        case 10: { // the guide rebinds the trigger scripts
            // The pick may be the guide already on disk, which makes the event one without a
            // change. The guide is not in PATHS, so it is never open and its update is never held
            // back.
            const std::string& guide = dice.pick(GUIDES);
            log.push_back("write " + GUIDE_PATH + (guide == GUIDES[0] ? " (OnLogin)" : " (evA)"));
            p.tree->add({GUIDE_PATH, guide});
            ed.changed_on_disk(GUIDE_PATH);
            break;
        }
        default: // a request
            log.push_back("query");
            ed.flush();
            break;
        }
    }
    // Closing every document rereads its file, so what the model holds must then follow from the
    // disk alone, which is all a fresh build sees.
    while (auto doc = open_doc()) {
        log.push_back("close " + *doc);
        ed.close(*doc);
    }
    return log;
}

TEST(UpdateHistory, EndsAsAFreshBuild) {
    ModelOptions options;
    // Makes ZS a library, so that LINES can register ZS.f as a library handler beside the file's
    // own h.
    options.server_libs = {"ZS"};
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(fmt::format("seed {}", seed));
        // The starting files come from another seed than the history, 7919 against 1 for the
        // first, so the two do not draw the same numbers.
        Dice dice{std::mt19937(seed * 7919)};
        std::vector<kiv_test::Entry> entries{{GUIDE_PATH, GUIDES[0]}};
        for (const auto& rel : PATHS) {
            // About two paths in three exist at the start; the others can first appear during the
            // history.
            if (dice.below(3) != 0) entries.push_back({rel, dice.text()});
        }
        SmallProject p(entries, options);
        const Lines log = run_history(seed, 40, p);
        // Built after the history from the same tree and with the same options; other options
        // would show up as false differences.
        KivModel fresh = p.build(options);
        const Lines want = answers(fresh, p.model, *p.tree);
        const Lines got = answers(p.model, fresh, *p.tree);
        std::size_t i = 0;
        // Stops at the first difference or at the end of the shorter list. If both lists end
        // together, both sides below read "(end)" and match; if got has 4 lines and want 5 with
        // the same start, i is 4 and "(end)" meets want[4].
        while (i < want.size() && i < got.size() && want[i] == got[i])
            ++i;
        EXPECT_EQ(i < got.size() ? got[i] : "(end)", i < want.size() ? want[i] : "(end)")
            << "answer " << i << " after:\n"
            << fmt::format("{}", fmt::join(log, "\n"));
        // A build records a missing NPC list as unreadable, an update of a vanished path
        // records nothing; no query reads the skips.
        const std::string npc_list = *fresh.layout.client_npc_list;
        // Only a missing list is forgiven. While the file exists, its skip entry, or the lack of
        // one, must match in both models.
        if (!p.tree->exists(npc_list)) {
            fresh.skipped.erase(npc_list);
            p.model.skipped.erase(npc_list);
        }
        // Compares the models themselves, so a difference in the skips, which no answer above
        // shows, still fails the test.
        EXPECT_TRUE(p.model.same_as(fresh));
    }
}

} // namespace
} // namespace ide_kiv_model::update_history
