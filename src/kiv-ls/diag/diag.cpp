// One pass of the Lua diagnostics worker: the model copy brought up to date, the rule engine
// and the dialect checks run, every file that needs it published, the findings map kept.

#include "kiv-ls/diag/diag.hpp"

#include <sys/stat.h>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <iterator>
#include <span>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-model/lua.hpp"
#include "ide-kiv-model/text.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-vfs/path.hpp"
#include "kiv-ls/diag/dialect.hpp"
#include "kiv-ls/load.hpp"
#include "kiv-ls/lsp/text.hpp"
#include "kiv-ls/lsp/timing.hpp"
#include "kiv-ls/lsp/uri.hpp"

namespace kiv_ls::diag {

namespace fs = std::filesystem;
using ide_kiv_rules::Finding;
using ide_kiv_rules::Level;
using ide_kiv_rules::corpus::Corpus;

namespace {

void log_warning(Notifier& out, std::string_view text) {
    out.notify("window/logMessage", {{"message", fmt::format("kiv check: {}", text)}, {"type", 2}});
}

constexpr int STALE_RERUNS = 3;

std::uint32_t zero_based(std::uint32_t n) {
    return n == 0 ? 0 : n - 1;
}

nlohmann::json position(std::uint32_t line, std::uint32_t character) {
    return {{"character", character}, {"line", line}};
}

// Every non-directory entry below `dirs`; links are not followed and count as files.
std::vector<std::string> walk(std::vector<fs::path> dirs) {
    std::vector<std::string> out;
    while (!dirs.empty()) {
        fs::path dir = std::move(dirs.back());
        dirs.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code sec;
            const auto status = it->symlink_status(sec);
            if (sec) continue;
            if (fs::is_directory(status))
                dirs.push_back(it->path());
            else
                out.push_back(it->path().string());
        }
    }
    return out;
}

// In bytes, its line feed included, as the model measures it.
std::size_t longest_line(const ide_kiv_rules::corpus::SourceFile& f) {
    const auto& starts = f.line_starts();
    std::size_t longest = 0;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : f.text().size();
        longest = std::max(longest, end - starts[i]);
    }
    return longest;
}

// A view made ahead of the rules; one that cannot be made (a text past the views' 4 GiB) is
// left for the rule that asks, which reports it.
template <typename Make> void warm(Make&& make) {
    try {
        make();
    } catch (const std::exception&) {
    }
}

bool is_lua_name(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "lua";
}

// Phase times of one pass, for `KIV_LS_TIMING`.
class Laps {
public:
    using Clock = std::chrono::steady_clock;
    void lap(std::string_view phase) {
        const auto now = Clock::now();
        times_.emplace_back(phase, now - mark_);
        mark_ = now;
    }
    // A phase that ran beside the others.
    void beside(std::string_view phase, Clock::duration took) { times_.emplace_back(phase, took); }
    // "model 2ms, corpus 1.5s, ..., total 2s"
    std::string text() const {
        std::string out;
        for (const auto& [phase, took] : times_)
            out += fmt::format("{} {}, ", phase, format(took));
        return out + fmt::format("total {}", format(Clock::now() - began_));
    }

private:
    static std::string format(Clock::duration d) {
        return timing::format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
    }
    Clock::time_point began_ = Clock::now();
    Clock::time_point mark_ = began_;
    std::vector<std::pair<std::string_view, Clock::duration>> times_;
};

// The notices on files past their bound, which neither the model nor the rules read (the
// model copy's skips and the corpus's files left out, data files among them), as dialect
// diagnostics of the pass: a batch's own files alone.
void add_too_large(const fs::path& root, const Files& files, const ide_kiv_model::KivModel& model,
                   const Corpus& corpus, std::map<std::string, std::vector<nlohmann::json>>& into) {
    std::vector<std::string> big = corpus.too_large;
    for (const auto& [rel, why] : model.skipped)
        if (why == ide_kiv_model::SkipReason::TooLarge) big.push_back(rel);
    std::sort(big.begin(), big.end());
    big.erase(std::unique(big.begin(), big.end()), big.end());
    if (files) {
        std::set<std::string> named;
        for (const std::string& path : *files)
            named.insert(rel_path(root, path));
        std::erase_if(big, [&](const std::string& rel) { return !named.contains(rel); });
    }
    for (auto& [rel, notice] : too_large_diagnostics(root, big))
        into[rel].push_back(std::move(notice));
}

std::vector<std::string> dialect_candidates(const ide_kiv_project::KivProject& project,
                                            const Files& files) {
    if (files) return *files;
    std::vector<fs::path> dirs;
    const auto& roles = project.config.roles;
    if (roles.server_kiv) dirs.push_back(project.root / fmt::format("{}/dev", *roles.server_kiv));
    if (roles.client_dev)
        dirs.push_back(project.root / fmt::format("{}/kiv/dev", *roles.client_dev));
    return walk(std::move(dirs));
}

} // namespace

std::string rel_path(const fs::path& root, const std::string& path) {
    if (auto rel = ide_kiv_model::KivModel::rel(root, path)) return *rel;
    std::string whole = ide_core::unicode::from_u32(ide_core::unicode::to_u32(path));
    std::replace(whole.begin(), whole.end(), '\\', '/');
    return whole;
}

nlohmann::json too_large_diagnostic(std::uint64_t bytes, std::uint64_t bound) {
    return {{"message", ide_kiv_project::unchecked_notice(bytes, bound)},
            {"range", {{"end", position(1, 0)}, {"start", position(0, 0)}}},
            {"severity", 3},
            {"source", "kiv"}};
}

std::map<std::string, nlohmann::json> too_large_diagnostics(const fs::path& root,
                                                            const std::vector<std::string>& rels) {
    std::map<std::string, nlohmann::json> out;
    for (const std::string& rel : rels) {
        // As large now as when it was left out: a file that shrank since is checked next time.
        struct stat st {};
        if (::stat((root / rel).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        const std::uint64_t bound = ide_kiv_rules::corpus::size_bound(rel);
        if (size > bound) out[rel] = too_large_diagnostic(size, bound);
    }
    return out;
}

nlohmann::json to_diagnostic(const Finding& f) {
    const std::uint32_t line = zero_based(f.line.value_or(0));
    const std::uint32_t character = zero_based(f.col.value_or(0));
    std::uint32_t end_line = f.end_line ? zero_based(*f.end_line) : line;
    std::uint32_t end_character = f.end_col ? zero_based(*f.end_col) : character;
    if (end_line == line && end_character == character) {
        // An empty range shows nowhere: one character wide on its line, else the first line.
        if (f.line) {
            end_character = character + 1;
        } else {
            end_line = 1;
            end_character = 0;
        }
    }
    const int severity = f.level == Level::Error ? 1 : f.level == Level::Warning ? 2 : 3;
    return {{"code", f.rule},
            {"message", f.hint.empty() ? f.message : fmt::format("{}\n→ {}", f.message, f.hint)},
            {"range",
             {{"end", position(end_line, end_character)}, {"start", position(line, character)}}},
            {"severity", severity},
            {"source", "kiv"}};
}

void read_ahead(const Setup& setup, Kept& kept) {
    Laps laps;
    kept.corpus = Corpus::build(*setup.project, setup.engine.parallel, std::move(kept.previous));
    kept.corpus_ahead = true;
    laps.lap("corpus");
    const auto& files = kept.corpus->files;
    // The Lua files' spans, which the rules' masked copies are made of, and the dialect pass:
    // on the threads the model's build leaves, or on this one after the parse below.
    Laps::Clock::duration views_took{}, dialect_took{};
    tbb::task_group rest;
    rest.run([&] {
        auto began = Laps::Clock::now();
        tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
            if (files[i].ext == "lua") warm([&] { (void)files[i].spans(); });
        });
        views_took = Laps::Clock::now() - began;
        began = Laps::Clock::now();
        kept.dialect_ahead = dialect_diagnostics(*setup.project, std::nullopt);
        dialect_took = Laps::Clock::now() - began;
    });
    // The model's build skips a file with a line too long for it and makes no parse of it:
    // the rules would parse it on their own after the build, a minified file for longer than
    // the whole build takes. Its parse starts first, beside the build, which keeps every
    // thread of the pool busy.
    const std::size_t too_long = load::model_options(nullptr).max_line_len;
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
            if (files[i].ext == "lua")
                warm([&] {
                    if (longest_line(files[i]) > too_long) (void)files[i].calls();
                });
        });
    });
    laps.lap("long-line files' parse");
    rest.wait();
    laps.lap("views and dialect after it");
    laps.beside("(views)", views_took);
    laps.beside("(dialect)", dialect_took);
    if (setup.timing) fmt::print(stderr, "kiv-ls: read ahead of the model: {}\n", laps.text());
}

void read_for_batch(const Setup& setup, Kept& kept) {
    if (kept.corpus_ahead) return;
    Laps laps;
    if (kept.corpus) kept.previous = ide_kiv_rules::corpus::Previous(std::move(kept.corpus));
    kept.corpus = Corpus::build(*setup.project, setup.engine.parallel, std::move(kept.previous));
    kept.batch_ahead = true;
    laps.lap("corpus");
    if (setup.timing) fmt::print(stderr, "kiv-ls: read for the batch: {}\n", laps.text());
}

std::map<std::string, std::vector<nlohmann::json>>
dialect_diagnostics(const ide_kiv_project::KivProject& project, const Files& files) {
    using ide_kiv_project::classify::Zone;
    namespace classify = ide_kiv_project::classify;
    std::vector<std::string> paths = dialect_candidates(project, files);
    std::erase_if(paths, [](const std::string& p) { return !is_lua_name(p); });
    std::vector<std::vector<nlohmann::json>> found(paths.size());
    auto check = [&](std::size_t i) {
        if (!project.classifier) return;
        const classify::FileClass cls = project.classifier->classify(paths[i]);
        dialect::Side side;
        if (cls.zone == Zone::serverDev && cls.side == classify::Side::server)
            side = dialect::Side::Server;
        else if (cls.zone == Zone::clientDev && cls.side == classify::Side::client)
            side = dialect::Side::Client;
        else
            return;
        // A file past the bound gets the worker's notice instead (`too_large_diagnostics`).
        auto bytes = ide_vfs::path::read_file(paths[i], ide_kiv_project::MAX_LUA_FILE_BYTES);
        if (!bytes) return;
        const std::string text = ide_kiv_model::text::decode(
            *bytes, cls.encoding ? std::optional<std::string_view>(*cls.encoding) : std::nullopt);
        found[i] = dialect::check(text, side);
    };
    // Files are independent and the pattern work is the cost: several at once. A large file
    // is held six times over (copies in code points, blanked, their lines): those go one
    // after another, beside the rest, and never wait behind the parses of a check.
    std::vector<char> is_large(paths.size(), 0);
    tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
        struct stat st {};
        is_large[i] = ::stat(paths[i].c_str(), &st) == 0 &&
                      static_cast<std::size_t>(st.st_size) >= ide_kiv_model::lua::LARGE_TEXT;
    });
    std::vector<std::size_t> large, rest;
    for (std::size_t i = 0; i < paths.size(); ++i)
        (is_large[i] ? large : rest).push_back(i);
    tbb::task_group lane;
    lane.run([&] {
        for (std::size_t i : large)
            check(i);
    });
    try {
        tbb::parallel_for(std::size_t{0}, rest.size(), [&](std::size_t k) { check(rest[k]); });
    } catch (...) {
        lane.wait();
        throw;
    }
    lane.wait();
    std::map<std::string, std::vector<nlohmann::json>> out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!found[i].empty()) out[rel_path(project.root, paths[i])] = std::move(found[i]);
    }
    return out;
}

namespace {

// One pass; what it throws fails it. `model_unsure` is set while the model copy is being built
// or updated: a copy left half done then is dropped.
void check_pass(const Setup& setup, const Files& files, Kept& kept,
                const std::set<std::string>& unsaved, bool& model_unsure) {
    const ide_kiv_project::KivProject& project = *setup.project;
    Laps laps;
    const bool batch_ahead = std::exchange(kept.batch_ahead, false) && files && kept.corpus;
    const bool corpus_ahead = (std::exchange(kept.corpus_ahead, false) && !files) || batch_ahead;
    auto dialect_ahead = std::exchange(kept.dialect_ahead, std::nullopt);
    // Read before any save it would have to show.
    if (files) dialect_ahead.reset();
    std::shared_ptr<const Corpus> corpus = corpus_ahead ? kept.corpus : nullptr;
    // A batch first pass reads again what was read ahead, on its views.
    if (kept.corpus && !corpus)
        kept.previous = ide_kiv_rules::corpus::Previous(std::move(kept.corpus));
    kept.corpus.reset();
    auto parses = std::exchange(kept.parses, nullptr);
    const bool parallel = setup.engine.parallel;
    // A batch updates the copy for its own paths; a full pass first brings it up to date with
    // every file changed, added or removed on disk since it read them, which nothing may have
    // told of (a checkout, a generator, an editor that watches no files).
    const bool as_built = std::exchange(kept.model_as_built, false);
    const bool refresh = !files && kept.model && !as_built;
    // The model's update needs nothing of the corpus: side by side with the corpus build, as
    // a save waits for both. The rule engine runs the model's diagnostics beside its rules,
    // where they wait for nothing but the update.
    const bool model_beside = parallel && kept.model && (files || refresh);
    tbb::task_group model_side;
    Laps::Clock::duration update_took{};
    std::size_t refreshed = 0;
    auto update = [&] {
        const auto began = Laps::Clock::now();
        if (setup.inject) setup.inject("model");
        if (files) {
            for (const std::string& path : *files)
                kept.model->update_file(path);
        } else {
            for (const std::string& rel : kept.model->changed_on_disk()) {
                kept.model->update_file(rel);
                ++refreshed;
            }
        }
        update_took = Laps::Clock::now() - began;
    };
    model_unsure = true;
    if (!kept.model) {
        if (setup.inject) setup.inject("model");
        kept.model = std::make_shared<ide_kiv_model::KivModel>(
            load::build(project, setup.official_docs).model);
        laps.lap("model");
    } else if (!model_beside) {
        if (files || refresh) update();
        laps.lap("model");
    }

    ide_kiv_rules::CheckOptions options;
    if (files) options.files = *files;
    options.model = kept.model;
    if (model_beside) model_side.run(update);
    // The dialect pass needs nothing of the rest: beside it.
    std::map<std::string, std::vector<nlohmann::json>> dialect;
    auto dialect_pass = [&] {
        dialect = dialect_ahead ? std::move(*dialect_ahead) : dialect_diagnostics(project, files);
    };
    tbb::task_group dialect_side;
    if (parallel)
        dialect_side.run(dialect_pass);
    else
        dialect_pass();
    // Every file is looked at again: one changed on disk, whatever told us or not, is read and
    // decoded anew; one its stamp proves unchanged is read only if a rule asks.
    try {
        if (!corpus) corpus = Corpus::build(project, parallel, std::move(kept.previous));
    } catch (...) {
        model_side.wait();
        throw;
    }
    model_side.wait();
    model_unsure = false;
    laps.lap("corpus");
    if (model_beside) laps.beside("(the model's update beside it)", update_took);

    ide_kiv_rules::Phases phases;
    ide_kiv_rules::Engine engine = setup.engine;
    engine.corpus = corpus;
    // The corpus takes the model's parses in the run, beside the model pass.
    engine.parses = parses.get();
    engine.phases = &phases;
    if (setup.inject) setup.inject("rules");
    auto report = ide_kiv_rules::check(project, options, engine);
    // A file its stamp proved unchanged was written again before a rule read its bytes: the
    // run saw views of the old bytes beside the new ones. Again on what it left, which reads
    // that file afresh; a file written on and on fails the pass, which publishes nothing.
    for (int again = 0; corpus->stale(); ++again) {
        if (again == STALE_RERUNS) {
            report = std::unexpected(ide_core::IdeError(
                ide_core::ErrorKind::OutOfSync, "files kept changing while they were checked"));
            break;
        }
        engine.corpus.reset();
        kept.previous = ide_kiv_rules::corpus::Previous(std::move(corpus));
        corpus = Corpus::build(project, parallel, std::move(kept.previous));
        engine.corpus = corpus;
        report = ide_kiv_rules::check(project, options, engine);
    }
    options.model.reset();
    laps.lap("rules");
    laps.beside("(the model's diagnostics beside them)",
                std::chrono::duration_cast<Laps::Clock::duration>(
                    std::chrono::duration<double>(phases.model)));
    dialect_side.wait();
    laps.lap("dialect");
    add_too_large(project.root, files, *kept.model, *corpus, dialect);
    engine.corpus.reset();
    // The next pass gets the compact views alone: the bytes and texts, as large as the
    // project's sources each, and the project-wide indexes go with the corpus. After a
    // full check they go before publishing, which needs none of them, so that its messages
    // take their room; a save's check, which decoded little, publishes first.
    const std::size_t files_in = corpus->files.size();
    const auto decoded = std::count_if(corpus->files.begin(), corpus->files.end(),
                                       [](const auto& f) { return f.decoded(); });
    const auto read = std::count_if(corpus->files.begin(), corpus->files.end(),
                                    [](const auto& f) { return f.read(); });
    auto leave = [&] { kept.previous = ide_kiv_rules::corpus::Previous(std::move(corpus)); };
    if (!files || !report) leave();
    if (!report) {
        log_warning(*setup.out, report.error().display());
        return;
    }

    // The findings come sorted by file: each file's are one run of them, [first, last).
    std::vector<Finding>& found = report->findings;
    struct Run {
        std::size_t first = 0, last = 0;
        StoredFile kept;
    };
    std::map<std::string, Run> runs;
    for (std::size_t first = 0, last = 0; first < found.size(); first = last) {
        while (last < found.size() && found[last].file == found[first].file)
            ++last;
        if (!found[first].file.empty()) {
            runs.try_emplace(found[first].file, Run{first, last, {}});
            continue;
        }
        for (std::size_t i = first; i < last; ++i) {
            // A rule or pass that did not run would otherwise look like a clean project.
            if (kept.logged_notes.insert(found[i].message).second)
                log_warning(*setup.out, found[i].message);
        }
    }

    // Deflating every file's findings is the larger part of publishing a full check: on the
    // pool, before the files go out one by one.
    std::vector<Run*> to_keep;
    for (auto& [_, run] : runs)
        to_keep.push_back(&run);
    auto keep = [&](std::size_t i) {
        Run& run = *to_keep[i];
        run.kept = store_file(std::span(found).subspan(run.first, run.last - run.first));
    };
    if (parallel)
        tbb::parallel_for(std::size_t{0}, to_keep.size(), keep);
    else
        for (std::size_t i = 0; i < to_keep.size(); ++i)
            keep(i);

    std::set<std::string> publish;
    for (const auto& [path, _] : runs)
        publish.insert(path);
    if (files) {
        for (const std::string& path : *files) {
            // A watched directory (a checkout) is checked, but a directory has no diagnostics.
            std::error_code ec;
            if (fs::is_directory(fs::symlink_status(path, ec))) continue;
            std::string rel = rel_path(project.root, path);
            if (unsaved.contains(path) && !kept.dialect_published.contains(rel)) {
                std::lock_guard lock(setup.findings->mutex);
                if (!setup.findings->by_file.contains(rel)) continue;
            }
            publish.insert(std::move(rel));
        }
    } else {
        std::lock_guard lock(setup.findings->mutex);
        for (const auto& [path, _] : setup.findings->by_file)
            publish.insert(path);
    }
    for (const auto& [path, _] : dialect)
        publish.insert(path);
    // Changed once everything is published: a pass that fails leaves it as it was.
    std::set<std::string> dialect_published =
        files ? kept.dialect_published : std::set<std::string>{};
    if (!files) publish.insert(kept.dialect_published.begin(), kept.dialect_published.end());
    for (const auto& [path, _] : dialect)
        dialect_published.insert(path);

    for (const std::string& path : publish) {
        std::vector<Finding> rules;
        StoredFile stored;
        if (auto it = runs.find(path); it != runs.end()) {
            Run& run = it->second;
            stored = std::move(run.kept);
            rules.assign(
                std::make_move_iterator(found.begin() + static_cast<std::ptrdiff_t>(run.first)),
                std::make_move_iterator(found.begin() + static_cast<std::ptrdiff_t>(run.last)));
        }
        nlohmann::json diagnostics = nlohmann::json::array();
        for (const Finding& f : rules)
            diagnostics.push_back(to_diagnostic(f));
        {
            std::lock_guard lock(setup.findings->mutex);
            if (stored.empty())
                setup.findings->by_file.erase(path);
            else
                setup.findings->by_file.insert_or_assign(path, std::move(stored));
        }
        if (auto it = dialect.find(path); it != dialect.end()) {
            for (auto& d : it->second)
                diagnostics.push_back(std::move(d));
        }
        setup.out->notify("textDocument/publishDiagnostics",
                          {{"diagnostics", std::move(diagnostics)},
                           {"uri", uri::lsp_uri((project.root / path).string())}});
    }
    kept.dialect_published = std::move(dialect_published);
    laps.lap("publish");
    const std::size_t published = publish.size();
    if (corpus) leave();
    // A full check's findings and lists are many small blocks: freed after the pass, where a
    // save that comes meanwhile goes first.
    if (!files)
        kept.left_over = std::make_shared<
            std::tuple<decltype(report), decltype(runs), decltype(publish), decltype(dialect)>>(
            std::move(report), std::move(runs), std::move(publish), std::move(dialect));
    if (setup.timing)
        fmt::print(stderr,
                   "kiv-ls: check {}: {}; {} published, of {} files {} read, {} decoded, {} "
                   "indexed again by the model\n",
                   files ? fmt::format("of {} files", files->size()) : "of everything", laps.text(),
                   published, files_in, read, decoded, files ? files->size() : refreshed);
}

} // namespace

void run(const Setup& setup, const Files& files, Kept& kept, const std::set<std::string>& unsaved) {
    bool model_unsure = false;
    try {
        check_pass(setup, files, kept, unsaved, model_unsure);
        return;
    } catch (const std::exception& e) {
        log_warning(*setup.out, e.what());
    } catch (...) {
        log_warning(*setup.out, "unknown error");
    }
    // Failed: nothing more is published, and the next pass starts afresh from the disk.
    if (model_unsure) kept.model.reset();
    kept.corpus.reset();
    kept.corpus_ahead = kept.batch_ahead = false;
    kept.dialect_ahead.reset();
    kept.parses.reset();
}

} // namespace kiv_ls::diag
