/*
 * Checks calls in Lua files against an API database and reports ghosts, wrong-case names and
 * missing names. Each rule walks a file's call index, drops calls that local bindings or the
 * project's name sets account for, asks the database for the server or client side, and turns the
 * answer into hits. The sets come from server dev files, tallied per parse so that a run applies
 * just the differences, and from framework Lua files, read again when their stamps don't prove
 * them unchanged. The corpus carries both between runs.
 */
#include "ide-kiv-rules/rules/apicheck.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <ranges>
#include <span>

#include <sys/stat.h>

#include "ide-core/regex.hpp"
#include "ide-kiv-rules/rules/common.hpp"
#include "ide-vfs/stamp.hpp"

namespace ide_kiv_rules::rules::apicheck {

namespace fs = std::filesystem;
namespace db = ide_kiv_api::db;
using corpus::Corpus;
using corpus::SourceFile;
using corpus::Zone;
using ide_core::regex::Match;
using ide_core::regex::Regex;
using Side = ide_kiv_api::model::Side;

namespace {

// Null means that no test database is set and the built-in one is used. Atomic, so that a rule on
// another thread can load it while a test stores.
std::atomic<std::shared_ptr<const db::ApiDb>>& test_db() {
    static std::atomic<std::shared_ptr<const db::ApiDb>> held;
    return held;
}

constexpr std::array<std::string_view, 30> LUA_BASE = {
    "assert", "collectgarbage", "dofile",     "error",    "getmetatable", "ipairs",
    "load",   "loadfile",       "loadstring", "next",     "pairs",        "pcall",
    "print",  "rawequal",       "rawget",     "rawlen",   "rawset",       "require",
    "select", "setmetatable",   "tonumber",   "tostring", "type",         "unpack",
    "xpcall", "module",         "setfenv",    "getfenv",  "newproxy",     "gcinfo"};
// The same four names are spelled out in the `client_calls` pattern. A name added here alone would
// make `unknown_client` test calls whose framework uses were not collected.
constexpr std::array<std::string_view, 4> CLIENT_NAMESPACES = {"SL", "GUI", "UIOperator",
                                                               "GUIFunction"};
constexpr std::array<std::string_view, 13> LUA_LIBRARIES = {
    "os",      "io",        "math", "utf8",  "table", "debug", "string",
    "package", "coroutine", "bit",  "bit32", "jit",   "ffi"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view s) {
    return std::find(set.begin(), set.end(), s) != set.end();
}

// Text before the first '.' or ':', or the whole name when it has neither, because substr clamps
// npos: `SL:Foo` gives `SL`, `print` gives `print`.
std::string_view root_of(std::string_view name) {
    return name.substr(0, name.find_first_of(".:"));
}
// Text after the last separator: `a.b:c` gives `c`, and a bare name comes back whole.
std::string_view last_segment(std::string_view name) {
    const std::size_t at = name.find_last_of(".:");
    return at == std::string_view::npos ? name : name.substr(at + 1);
}
std::size_t separators(std::string_view name) {
    return std::count_if(name.begin(), name.end(), [](char c) { return c == '.' || c == ':'; });
}

bool product(Zone z) {
    return z == Zone::serverProduct || z == Zone::clientProduct;
}
bool server_dev_file(const Corpus& corpus, const SourceFile& f) {
    return f.ext == "lua" && in_dir(corpus.dirs.server_dev, f.rel) && !product(f.zone);
}

// The framework Lua files under `base`/`subdir`, each subdirectory in the order given, files
// in path order.
std::vector<fs::path> framework_paths(const fs::path& base,
                                      std::span<const std::string_view> subdirs) {
    std::vector<fs::path> paths;
    for (std::string_view sub : subdirs)
        for (fs::path& p : Corpus::walk_lua_files(base / fs::path(std::string(sub))))
            paths.push_back(std::move(p));
    return paths;
}

// The decoded texts of `paths`, read side by side.
std::vector<std::string> texts_of(const std::vector<fs::path>& paths) {
    // Sized up front so that each worker writes its own slot without a lock and the texts keep the
    // order of `paths`. A file that can't be read leaves an empty string, which adds no names.
    std::vector<std::string> texts(paths.size());
    parallel_each(paths.size(), [&](std::size_t i) {
        if (auto t = Corpus::read_lua(paths[i])) texts[i] = std::move(*t);
    });
    return texts;
}

std::vector<std::string> framework_texts(const fs::path& base,
                                         std::span<const std::string_view> subdirs) {
    return texts_of(framework_paths(base, subdirs));
}

// A name set made of framework files, with the stamps of the files taken before they were
// read: the next run takes the set over while the same files are there and every stamp proves
// its file unchanged, and reads them all again otherwise. A save's check asks for the set, and
// the framework's files, a library among them, change seldom.
template <typename Tag> struct KeptNames {
    NameSet names;
    std::vector<std::pair<std::string, ide_vfs::Stamp>> files;
    std::int64_t read_at = 0;
};

// `Tag` gives each set its own carried type, so the server and client framework sets don't share
// one entry.
template <typename Tag>
const NameSet& kept_names(const Corpus& corpus, const fs::path& base,
                          std::span<const std::string_view> subdirs,
                          NameSet (*collect)(const std::vector<std::string>& texts)) {
    return corpus
        .carried<KeptNames<Tag>>([&](std::shared_ptr<KeptNames<Tag>> before) {
            KeptNames<Tag> now;
            // The clock, then the stamps, then the texts: a write that lands after its stamp was
            // taken can then show up as a change next run. Stamping after the read could pair old
            // names with a new stamp.
            now.read_at = ide_vfs::realtime_ns();
            const std::vector<fs::path> paths = framework_paths(base, subdirs);
            bool stamped = true;
            for (const fs::path& p : paths) {
                struct stat st {};
                // One failed stat keeps `stamped` false for the rest of the loop and forces a full
                // read below.
                stamped = stamped && ::stat(p.c_str(), &st) == 0;
                now.files.emplace_back(p.native(), ide_vfs::stamp_of(st));
            }
            const auto proven = [&](const auto& then, const auto& at) {
                return then.first == at.first &&
                       ide_vfs::proves_unchanged(then.second, at.second, before->read_at);
            };
            // The comparison goes by position and also needs equal lengths, so a file added,
            // removed or renamed causes a full read.
            if (stamped && before && std::ranges::equal(before->files, now.files, proven)) {
                // With no other owner the old set is moved out; otherwise it is copied, since
                // another holder may still be reading it.
                now.names = before.use_count() == 1 ? std::move(before->names) : before->names;
                return now;
            }
            now.names = collect(texts_of(paths));
            return now;
        })
        .names;
}

// Takes each identifier-shaped word, whether it is defined, used, a keyword or part of a comment.
// A name in the set counts as known, so its breadth costs missed reports rather than false ones.
NameSet framework_words(const std::vector<std::string>& texts) {
    static const Regex WORD = Regex::fixed("[A-Za-z_][A-Za-z0-9_]*");
    NameSet names;
    for (const std::string& text : texts)
        for (const Match& m : WORD.find_all(text))
            names.emplace(*m.group(text, 0));
    return names;
}

// Stores each use with ':' whatever separator the text has: `GUI.setText` and `GUI : setText` both
// give `GUI:setText`. `unknown_client` rewrites its lookups the same way.
NameSet client_calls(const std::vector<std::string>& texts) {
    static const Regex CLIENT_CALL =
        Regex::fixed(R"(\b(SL|GUI|GUIFunction|UIOperator)\s*[:.]\s*([A-Za-z_]\w*))");
    NameSet names;
    for (const std::string& text : texts)
        for (const Match& m : CLIENT_CALL.find_all(text))
            names.insert(std::string(*m.group(text, 1)) + ":" + std::string(*m.group(text, 2)));
    return names;
}

constexpr std::array<std::string_view, 4> SERVER_FRAMEWORK = {"main", "main_mir_3", "doc",
                                                              "library"};
constexpr std::array<std::string_view, 4> CLIENT_FRAMEWORK = {"GUILayout", "scripts", "kiv/main",
                                                              "kiv/main_mir_3"};

// What `kept_names` keeps each set under.
struct FrameworkGlobals {};
struct ClientKnown {};
struct KnownRoots {
    NameSet roots;
};

Hit found_at(const SourceFile& f, const calls::Call& c, std::string message, std::string hint) {
    return span_hit(f, std::move(message), std::move(hint), c.start, c.end);
}

} // namespace

std::shared_ptr<const db::ApiDb> database() {
    if (auto held = test_db().load()) return held;
    return db::ApiDb::builtin();
}

TestDatabase::TestDatabase(std::shared_ptr<const db::ApiDb> d) {
    test_db().store(std::move(d));
}
// Clears the slot instead of restoring what it held, so instances don't nest: the first one
// destroyed brings the built-in database back for both.
TestDatabase::~TestDatabase() {
    test_db().store(nullptr);
}

NameTally::NameTally(std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
        add(name);
}

void NameTally::add(std::string_view name) {
    if (auto it = counts_.find(name); it != counts_.end())
        ++it->second;
    else
        counts_.emplace(name, 1);
}

// The entry goes at zero because `contains` tests for the key alone, and a leftover zero would
// make a carried tally unequal to a freshly gathered one. A name not held is ignored, so no count
// wraps below zero.
void NameTally::remove(std::string_view name) {
    auto it = counts_.find(name);
    if (it == counts_.end()) return;
    if (--it->second == 0) counts_.erase(it);
}

bool NameTally::contains(std::string_view name) const {
    return counts_.find(name) != counts_.end();
}

namespace {

struct Registered {
    std::vector<std::string> names;
};

// The server files' names, by part: one per distinct parse (files of one text share theirs,
// and an unchanged file keeps its own from run to run), with what the file registers.
struct ServerNames {
    // Shares ownership of what it was counted from, so removal can replay the very names that were
    // added, even after the source file is gone. It also keeps the call index alive, so a new
    // parse can't take over its address while the part is held.
    struct Part {
        std::shared_ptr<const calls::Parsed> parse;
        std::shared_ptr<const Registered> registered;

        // Each name once: the top-level globals, then what is registered and not among them.
        template <typename F> void each_global(F&& f) const {
            const calls::Names& globals = parse->calls.top_level_globals;
            for (std::string_view name : globals)
                f(name);
            // A repeated name is passed on at its first position: with the global b and the
            // registrations a, b, a, the calls are b, a. Passing one twice would count a single
            // part as two.
            for (std::size_t i = 0; i < registered->names.size(); ++i) {
                const std::string& name = registered->names[i];
                if (!globals.contains(name) &&
                    std::find(registered->names.begin(), registered->names.begin() + i, name) ==
                        registered->names.begin() + i)
                    f(name);
            }
        }
        // Must mirror `remove_from`: a name visited by one and not the other would leave a count
        // that is never cleared, or clear it too soon.
        void add_to(NameTally& globals, NameTally& members) const {
            each_global([&](std::string_view n) { globals.add(n); });
            for (std::string_view n : parse->calls.member_names)
                members.add(n);
        }
        void remove_from(NameTally& globals, NameTally& members) const {
            each_global([&](std::string_view n) { globals.remove(n); });
            for (std::string_view n : parse->calls.member_names)
                members.remove(n);
        }
    };
    std::vector<std::pair<const calls::CallIndex*, Part>> parts; // by the call index's address
    NameTally globals, members;
};

// Collects names given as a string literal in the first argument of `registergfun`; one passed
// through a variable is not seen.
std::shared_ptr<const Registered> registered_of(const SourceFile& f) {
    static const Regex REGISTERED = Regex::fixed(R"re(registergfun\s*\(\s*["']([^"'\n]+)["'])re");
    static constexpr corpus::DerivedKey<Registered> NAMES;
    return f.derived_ptr<NAMES>([&] {
        Registered r;
        // The comment-free view only of files that hold the name at all (masking keeps every
        // other byte where it is, so it cannot make one).
        if (f.text().find("registergfun") == std::string::npos) return r;
        const std::string& view = f.nocomment();
        for (const Match& m : REGISTERED.find_all(decoded(view)))
            r.names.emplace_back(*m.group(view, 1));
        return r;
    });
}

// This run's names: those of `before` less the parts that went, with the parts that came.
ServerNames server_names(const Corpus& corpus, std::shared_ptr<ServerNames> before) {
    // The server's dev files, the corpus's run under their tree, each with its call index
    // (made side by side): a part is known again by its parse, whose call index an unchanged
    // file keeps.
    using Key = const calls::CallIndex*;
    std::vector<std::pair<Key, const SourceFile*>> now;
    if (!corpus.dirs.server_dev.empty())
        for (const SourceFile& f : corpus.files_under(corpus.dirs.server_dev))
            // In the dev tree already: the rest of `server_dev_file`.
            if (f.ext == "lua" && !product(f.zone)) now.emplace_back(nullptr, &f);
    // The vector already has its final size, so each worker can fill its own entry. The keys are
    // null until this is done, so the sort must come after.
    parallel_each(now.size(), [&](std::size_t i) { now[i].first = &now[i].second->calls(); });
    auto by_key = [](const auto& a, const auto& b) { return std::less<>{}(a.first, b.first); };
    std::sort(now.begin(), now.end(), by_key);
    // Files that share a parse have the same key; one of them stands for the group, and its names
    // count once.
    now.erase(std::unique(now.begin(), now.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              now.end());
    ServerNames out;
    // The last run's value is reused in place when nobody else holds it, and copied otherwise.
    // With no `before`, `out` starts empty and each key counts as new.
    if (before && before.use_count() == 1)
        out = std::move(*before);
    else if (before)
        out = *before;
    // The parts kept stay where they are: a save changes one or two of ten thousand.
    auto& parts = out.parts;
    std::vector<std::pair<Key, const SourceFile*>> came;
    std::size_t kept = 0, had = 0;
    // Merges two sorted lists: `had` reads the old parts and `kept` writes the survivors. With old
    // keys 1, 3, 5 and new keys 1, 4, 5, part 1 stays, 3 comes off the tallies when 4 is reached,
    // 4 goes to `came`, and 5 moves into slot 1.
    for (const auto& [key, f] : now) {
        for (; had < parts.size() && std::less<>{}(parts[had].first, key); ++had)
            parts[had].second.remove_from(out.globals, out.members);
        if (had < parts.size() && parts[had].first == key) {
            if (kept != had) parts[kept] = std::move(parts[had]);
            ++kept, ++had;
        } else {
            came.emplace_back(key, f);
        }
    }
    // Old parts beyond the last new key went too. Their names must come off before `resize`
    // destroys the parts that list them.
    for (; had < parts.size(); ++had)
        parts[had].second.remove_from(out.globals, out.members);
    parts.resize(kept);
    for (const auto& [key, f] : came) {
        ServerNames::Part part{f->parse(), registered_of(*f)};
        part.add_to(out.globals, out.members);
        parts.emplace_back(key, std::move(part));
    }
    // `came` was filled in key order, so both halves are sorted as the merge requires. In the
    // example above, 1, 5 followed by 4 becomes 1, 4, 5, the order the next run relies on.
    std::inplace_merge(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(kept),
                       parts.end(), by_key);
    return out;
}

const ServerNames& carried_names(const Corpus& corpus) {
    return corpus.carried<ServerNames>([&](std::shared_ptr<ServerNames> before) {
        return server_names(corpus, std::move(before));
    });
}

} // namespace

NameTally collect_server_globals(const Corpus& corpus) {
    return server_names(corpus, nullptr).globals;
}

NameSet collect_framework_globals(const Corpus& corpus) {
    if (corpus.dirs.server_kiv.empty()) return {};
    return framework_words(
        framework_texts(corpus::under(corpus.root, corpus.dirs.server_kiv), SERVER_FRAMEWORK));
}

NameTally collect_server_members(const Corpus& corpus) {
    return server_names(corpus, nullptr).members;
}

NameSet collect_client_known(const Corpus& corpus) {
    if (corpus.dirs.client_dev.empty()) return {};
    return client_calls(
        framework_texts(corpus::under(corpus.root, corpus.dirs.client_dev), CLIENT_FRAMEWORK));
}

const NameTally& server_globals(const Corpus& corpus) {
    return carried_names(corpus).globals;
}
const NameSet& framework_globals(const Corpus& corpus) {
    static const NameSet none;
    if (corpus.dirs.server_kiv.empty()) return none;
    return kept_names<FrameworkGlobals>(corpus, corpus::under(corpus.root, corpus.dirs.server_kiv),
                                        SERVER_FRAMEWORK, framework_words);
}
const NameTally& server_members(const Corpus& corpus) {
    return carried_names(corpus).members;
}
const NameSet& client_known(const Corpus& corpus) {
    static const NameSet none;
    if (corpus.dirs.client_dev.empty()) return none;
    return kept_names<ClientKnown>(corpus, corpus::under(corpus.root, corpus.dirs.client_dev),
                                   CLIENT_FRAMEWORK, client_calls);
}

namespace {

// Takes the first segment of each database entry that has a separator: `SL:Foo` adds `SL`, a bare
// entry adds nothing. The set is built on first request, so a database swapped in later in the
// same run doesn't change it.
const NameSet& known_roots(const Corpus& corpus) {
    return corpus
        .lazy<KnownRoots>([] {
            KnownRoots k;
            for (const auto& e : database()->entries) {
                const std::size_t at = e.name.find_first_of(".:");
                if (at != std::string::npos) k.roots.insert(e.name.substr(0, at));
            }
            return k;
        })
        .roots;
}

} // namespace

bool is_known_root(const Corpus& corpus, std::string_view root) {
    return known_roots(corpus).contains(std::string(root));
}

namespace {

// The run's name sets, each looked up once per file: the corpus's cell lookup takes a mutex
// that every thread would otherwise contend for on every call. A set is still built only
// when first asked for.
class Names {
public:
    explicit Names(const Corpus& corpus) : corpus_(corpus) {}
    const NameTally& server_globals() { return once(server_globals_, apicheck::server_globals); }
    const NameSet& framework_globals() {
        return once(framework_globals_, apicheck::framework_globals);
    }
    const NameTally& server_members() { return once(server_members_, apicheck::server_members); }
    const NameSet& client_known() { return once(client_known_, apicheck::client_known); }
    bool is_known_root(std::string_view root) {
        if (!roots_) roots_ = &known_roots(corpus_);
        return roots_->contains(std::string(root));
    }

    // Lookups in the file's own index come first. The short circuit leaves the framework set
    // unbuilt unless it is asked for and the earlier sets miss.
    bool defined_here(const SourceFile& f, const std::string& name, bool with_framework) {
        const calls::CallIndex& idx = f.calls();
        return idx.bound_names.contains(name) || idx.top_level_globals.contains(name) ||
               server_globals().contains(name) ||
               (with_framework && framework_globals().contains(name)) || one_of(LUA_BASE, name);
    }

private:
    // Caches the set's address, so the set must stay in place while this object lives. The cache
    // has no lock; each rule makes its own `Names` on the stack.
    template <typename Set> const Set& once(const Set*& held, const Set& (*get)(const Corpus&)) {
        if (!held) held = &get(corpus_);
        return *held;
    }
    const Corpus& corpus_;
    const NameSet *framework_globals_ = nullptr, *client_known_ = nullptr, *roots_ = nullptr;
    const NameTally *server_globals_ = nullptr, *server_members_ = nullptr;
};

} // namespace

bool defined_here(const Corpus& corpus, const SourceFile& f, const std::string& name,
                  bool with_framework) {
    return Names(corpus).defined_here(f, name, with_framework);
}

bool any_code(const Corpus& corpus, const SourceFile& f) {
    return f.ext == "lua" && !product(f.zone) &&
           (in_dir(corpus.dirs.server_dev, f.rel) || in_dir(corpus.dirs.client_kiv_dev, f.rel));
}

bool server_code(const Corpus& corpus, const SourceFile& f) {
    return server_dev_file(corpus, f);
}

bool client_code_no_tip(const Corpus& corpus, const SourceFile& f) {
    return f.ext == "lua" && in_dir(corpus.dirs.client_kiv_dev, f.rel) && !product(f.zone) &&
           f.rel.find("/dev/tip/") == std::string::npos;
}

// A file that fails the server test is judged as client code. Missing and wrong-case answers are
// ignored here and left to the two rules below.
void ghost(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out) {
    const bool server = server_dev_file(corpus, f);
    const auto api = database();
    const calls::CallIndex& idx = f.calls();
    Names names(corpus);
    for (const calls::Call& c : idx.calls) {
        const std::string_view called = idx.name(c);
        const std::string_view root = root_of(called);
        bool look;
        // For a bare server call, a project definition of the same name wins over a ghost entry.
        // The framework's words are left out (`false`), since that set also holds names the
        // framework merely mentions and would hide ghosts. A dotted server call needs a root the
        // database knows.
        if (server)
            look = c.bare ? !names.defined_here(f, std::string(called), false)
                          : names.is_known_root(root);
        else
            look = !c.bare && one_of(CLIENT_NAMESPACES, root);
        // A file that binds the root itself, as in `local SL = ...`, is calling its own value and
        // not the API.
        if (!look || idx.bound_names.contains(std::string(root))) continue;
        const auto answer = api->exists(called, server ? Side::Server : Side::Client);
        const auto* g = std::get_if<db::existence::Ghost>(&answer);
        if (!g) continue;
        Hit h = found_at(f, c, fill("`{}` 不存在：{}", {called, g->reason}),
                         g->fix ? *g->fix : "换成文档里存在的接口");
        h.level = g->level == ide_kiv_api::model::GhostLevel::Error ? Level::Error : Level::Warning;
        out.push_back(std::move(h));
    }
}

// Asks about each remaining call as server code without testing the file's zone, so the choice of
// files rests with the caller.
void unknown_engine(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out) {
    const auto api = database();
    const calls::CallIndex& idx = f.calls();
    Names names(corpus);
    for (const calls::Call& c : idx.calls) {
        const std::string_view called = idx.name(c);
        if (c.bare) {
            // Framework words count here (`true`), or a call to a framework function absent from
            // the database would be reported as missing.
            if (names.defined_here(f, std::string(called), true)) continue;
        } else {
            const std::string root(root_of(called));
            const std::string last(last_segment(called));
            // A dotted call is judged when its root is known to the database and is not a client
            // namespace, a Lua library or bound in the file, and its last segment is neither a
            // framework word nor a member name from a server file. Longer chains such as `a.b:c`
            // fail the separator count.
            if (root == "SL" || root == "GUIFunction" || root == "UIOperator" || root == "GUI" ||
                root == "AUI" || one_of(LUA_LIBRARIES, root) ||
                names.framework_globals().contains(last) || !names.is_known_root(root) ||
                idx.bound_names.contains(root) || names.server_members().contains(last) ||
                separators(called) != 1)
                continue;
        }
        const auto answer = api->exists(called, Side::Server);
        // Lua would look up a different name, so a slip in letter case is raised to Error. A
        // missing name keeps the level that `span_hit` gives it.
        if (const auto* w = std::get_if<db::existence::WrongCase>(&answer)) {
            Hit h = found_at(
                f, c, fill("`{}` 大小写不对，应为 `{}`（Lua 区分大小写）", {called, w->name}),
                fill("改成 {}", {w->name}));
            h.level = Level::Error;
            out.push_back(std::move(h));
        } else if (std::holds_alternative<db::existence::Missing>(answer)) {
            out.push_back(found_at(
                f, c, fill("服务端调用 `{}`：引擎 / 框架 API 里没有，项目也没定义", {called}),
                "核对拼写；确为项目自己的函数请先定义（local function 或 registergfun）"));
        }
    }
}

void unknown_client(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out) {
    const auto api = database();
    const calls::CallIndex& idx = f.calls();
    Names names(corpus);
    for (const calls::Call& c : idx.calls) {
        const std::string_view called = idx.name(c);
        const std::string root(root_of(called));
        if (c.bare || !one_of(CLIENT_NAMESPACES, root) || idx.bound_names.contains(root) ||
            separators(called) != 1)
            continue;
        // The known set is keyed with ':', so `GUI.setText` is looked up as `GUI:setText`. A
        // method the client framework uses is accepted without asking the database, which
        // otherwise gets the name as written.
        std::string colon(called);
        std::replace(colon.begin(), colon.end(), '.', ':');
        if (names.client_known().contains(colon)) continue;
        const auto answer = api->exists(called, Side::Client);
        if (const auto* w = std::get_if<db::existence::WrongCase>(&answer))
            out.push_back(found_at(
                f, c, fill("`{}` 大小写不对，应为 `{}`（Lua 区分大小写）", {called, w->name}),
                fill("改成 {}", {w->name})));
        else if (std::holds_alternative<db::existence::Missing>(answer))
            out.push_back(found_at(f, c,
                                   fill("客户端调用 `{}`：官方客户端 API 里没有这个方法", {called}),
                                   "核对拼写和文档；SL/GUI 的方法名区分大小写"));
    }
}

} // namespace ide_kiv_rules::rules::apicheck
