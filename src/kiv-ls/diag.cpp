// One pass of the Lua diagnostics worker: the model copy brought up to date, the rule engine
// and the dialect checks run, every file that needs it published, the findings map kept.

#include "kiv-ls/diag.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <iterator>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-model/text.hpp"
#include "ide-vfs/path.hpp"
#include "kiv-ls/dialect.hpp"
#include "kiv-ls/load.hpp"
#include "kiv-ls/timing.hpp"
#include "kiv-ls/uri.hpp"

namespace kiv_ls::diag {

namespace fs = std::filesystem;
using ide_kiv_rules::Finding;
using ide_kiv_rules::Level;
using ide_kiv_rules::corpus::Corpus;

namespace {

void log_warning(Notifier& out, std::string_view text) {
    out.notify("window/logMessage", {{"message", fmt::format("kiv check: {}", text)}, {"type", 2}});
}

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

// The rule engine's model pass, run before the check; the check gets its outcome.
class ModelAhead final : public ide_kiv_rules::ModelPass {
public:
    void run(const ide_kiv_rules::ModelPass& pass, const ide_kiv_project::KivProject& project,
             const ide_kiv_rules::CheckOptions& options) {
        const auto began = std::chrono::steady_clock::now();
        try {
            diags_ = pass.diagnose(project, options);
        } catch (...) {
            error_ = std::current_exception();
        }
        took_ = std::chrono::steady_clock::now() - began;
    }
    std::chrono::steady_clock::duration took() const { return took_; }
    // Asked once per check.
    std::vector<ide_kiv_rules::ModelDiag>
    diagnose(const ide_kiv_project::KivProject&,
             const ide_kiv_rules::CheckOptions&) const override {
        if (error_) std::rethrow_exception(error_);
        return std::move(diags_);
    }

private:
    mutable std::vector<ide_kiv_rules::ModelDiag> diags_;
    std::exception_ptr error_;
    std::chrono::steady_clock::duration took_{};
};

// The rows of `table` that forward the model's diagnostics, or all the others.
std::vector<ide_kiv_rules::registry::RuleDef>
rows_of(std::span<const ide_kiv_rules::registry::RuleDef> table, bool model) {
    std::vector<ide_kiv_rules::registry::RuleDef> rows;
    for (const auto& row : table)
        if ((row.kind == ide_kiv_rules::registry::RuleKind::Model) == model) rows.push_back(row);
    return rows;
}

// The findings of two checks over different rows, in the order one check over all of them
// reports: by file, line, higher level first, then rule. Findings that tie share a rule, so
// they come from one of the two, already in order.
std::vector<Finding> merge(std::vector<Finding>& a, std::vector<Finding>& b) {
    std::vector<Finding> out;
    out.reserve(a.size() + b.size());
    std::merge(std::make_move_iterator(a.begin()), std::make_move_iterator(a.end()),
               std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()),
               std::back_inserter(out), [](const Finding& x, const Finding& y) {
                   if (x.file != y.file) return x.file < y.file;
                   const auto lx = x.line.value_or(0), ly = y.line.value_or(0);
                   if (lx != ly) return lx < ly;
                   if (x.level != y.level) return x.level > y.level;
                   return x.rule < y.rule;
               });
    return out;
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

void check_ahead(const Setup& setup, Kept& kept) {
    Laps laps;
    kept.corpus = Corpus::build(*setup.project, setup.engine.parallel, kept.corpus.get());
    laps.lap("corpus");
    const auto rows = rows_of(setup.engine.rules, false);
    ide_kiv_rules::Engine engine = setup.engine;
    engine.rules = rows;
    engine.corpus = kept.corpus;
    kept.checked_ahead = ide_kiv_rules::check(*setup.project, {}, engine);
    laps.lap("rules");
    if (setup.timing) fmt::print(stderr, "kiv-ls: check ahead of the model: {}\n", laps.text());
}

std::map<std::string, std::vector<nlohmann::json>>
dialect_diagnostics(const ide_kiv_project::KivProject& project, const Files& files) {
    using ide_kiv_project::classify::Zone;
    namespace classify = ide_kiv_project::classify;
    std::vector<std::string> paths = dialect_candidates(project, files);
    std::erase_if(paths, [](const std::string& p) { return !is_lua_name(p); });
    std::vector<std::vector<nlohmann::json>> found(paths.size());
    // Files are independent and the pattern work is the cost: several at once.
    tbb::parallel_for(std::size_t{0}, paths.size(), [&](std::size_t i) {
        if (!project.classifier) return;
        const classify::FileClass cls = project.classifier->classify(paths[i]);
        dialect::Side side;
        if (cls.zone == Zone::serverDev && cls.side == classify::Side::server)
            side = dialect::Side::Server;
        else if (cls.zone == Zone::clientDev && cls.side == classify::Side::client)
            side = dialect::Side::Client;
        else
            return;
        auto bytes = ide_vfs::path::read_file(paths[i]);
        if (!bytes) return;
        const std::string text = ide_kiv_model::text::decode(
            *bytes, cls.encoding ? std::optional<std::string_view>(*cls.encoding) : std::nullopt);
        found[i] = dialect::check(text, side);
    });
    std::map<std::string, std::vector<nlohmann::json>> out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!found[i].empty()) out[rel_path(project.root, paths[i])] = std::move(found[i]);
    }
    return out;
}

void run(const Setup& setup, const Files& files, Kept& kept, const std::set<std::string>& unsaved) {
    const ide_kiv_project::KivProject& project = *setup.project;
    Laps laps;
    auto ahead = std::exchange(kept.checked_ahead, std::nullopt);
    // Read before any save it would have to show.
    if (files) ahead.reset();
    // A rules file rejected then is checked again, and logged if it still is.
    if (ahead && !*ahead) ahead.reset();
    std::shared_ptr<const Corpus> corpus = ahead ? kept.corpus : nullptr;
    if (!kept.model) {
        kept.model = std::make_shared<ide_kiv_model::KivModel>(
            load::build(project, setup.official_docs).model);
    } else if (files) {
        for (const std::string& path : *files)
            kept.model->update_file(path);
    }
    laps.lap("model");

    ide_kiv_rules::CheckOptions options;
    if (files) options.files = *files;
    options.model = kept.model;
    // The model's diagnostics, the dialect pass and the corpus need nothing of one another:
    // side by side, so the rules start once the slower of the first two is done.
    const bool parallel = setup.engine.parallel;
    ModelAhead model_pass;
    std::map<std::string, std::vector<nlohmann::json>> dialect;
    tbb::task_group model_side, dialect_side;
    auto beside = [&](tbb::task_group& group, auto work) {
        if (parallel)
            group.run(work);
        else
            work();
    };
    beside(model_side, [&] { model_pass.run(*setup.engine.model, project, options); });
    beside(dialect_side, [&] { dialect = dialect_diagnostics(project, files); });
    // Every file is read again: one changed on disk, whatever told us or not, is decoded anew.
    if (!corpus) corpus = Corpus::build(project, parallel, kept.corpus.get());
    kept.corpus = corpus;
    laps.lap("corpus");
    model_side.wait();
    laps.lap("then waiting for the model's");
    laps.beside("(model diagnostics beside the corpus)", model_pass.took());

    ide_kiv_rules::Engine engine = setup.engine;
    engine.corpus = corpus;
    engine.model = &model_pass;
    const auto model_rows = rows_of(setup.engine.rules, true);
    if (ahead) engine.rules = model_rows;
    auto report = ide_kiv_rules::check(project, options, engine);
    options.model.reset();
    if (report && ahead) report->findings = merge((*ahead)->findings, report->findings);
    laps.lap("rules");
    dialect_side.wait();
    laps.lap("dialect");
    if (!report) {
        log_warning(*setup.out, report.error().display());
        return;
    }

    std::map<std::string, std::vector<Finding>> grouped;
    for (Finding& f : report->findings) {
        if (!f.file.empty()) {
            grouped[f.file].push_back(std::move(f));
        } else if (kept.logged_notes.insert(f.message).second) {
            // A rule or pass that did not run would otherwise look like a clean project.
            log_warning(*setup.out, f.message);
        }
    }

    std::set<std::string> publish;
    for (const auto& [path, _] : grouped)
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
    if (!files) publish.merge(std::exchange(kept.dialect_published, {}));
    for (const auto& [path, _] : dialect)
        kept.dialect_published.insert(path);

    for (const std::string& path : publish) {
        std::vector<Finding> rules;
        if (auto it = grouped.find(path); it != grouped.end()) rules = std::move(it->second);
        {
            std::lock_guard lock(setup.findings->mutex);
            if (rules.empty())
                setup.findings->by_file.erase(path);
            else
                setup.findings->by_file.insert_or_assign(path, rules);
        }
        nlohmann::json diagnostics = nlohmann::json::array();
        for (const Finding& f : rules)
            diagnostics.push_back(to_diagnostic(f));
        if (auto it = dialect.find(path); it != dialect.end()) {
            for (auto& d : it->second)
                diagnostics.push_back(std::move(d));
        }
        setup.out->notify("textDocument/publishDiagnostics",
                          {{"diagnostics", std::move(diagnostics)},
                           {"uri", uri::lsp_uri((project.root / path).string())}});
    }
    laps.lap("publish");
    if (setup.timing)
        fmt::print(stderr, "kiv-ls: check {}: {}; {} published\n",
                   files ? fmt::format("of {} files", files->size()) : "of everything", laps.text(),
                   publish.size());
}

} // namespace kiv_ls::diag
