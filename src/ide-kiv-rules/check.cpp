#include "ide-kiv-rules/check.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <numeric>
#include <span>
#include <tuple>
#include <unordered_map>

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "ide-kiv-model/memory.hpp"
#include "ide-kiv-model/model.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-kiv-rules/config.hpp"
#include "ide-kiv-rules/corpus.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_rules {

namespace fs = std::filesystem;
using registry::RuleDef;
using registry::RuleKind;

namespace {

constexpr std::string_view MODEL_NOTE = "{}语义模型诊断执行出错";
constexpr std::string_view GATE_NOTE =
    "{}这条规则在生效前检查里执行（kiv.gate.check、评审页），检查整个工程时不跑它";
constexpr std::string_view BROKE_NOTE = "{}规则执行出错";
constexpr std::string_view RULES_TOML_NOTE =
    "{}.kiv/rules.toml 无法读取或不是 UTF-8，按默认规则检查";

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Finding note(std::string_view rule, std::string_view tmpl) {
    Finding f;
    f.rule = std::string(rule);
    f.message = fill(tmpl, {SKIP_PREFIX});
    f.level = Level::Info;
    return f;
}

class FileFilter {
public:
    FileFilter(const fs::path& root, const std::vector<std::string>& files) {
        for (const std::string& entry : files) {
            const fs::path p = entry.starts_with('/') ? fs::path(entry) : root / entry;
            std::string rel = corpus::rel_of(root, p);
            while (rel.ends_with('/'))
                rel.pop_back();
            entries_.push_back(std::move(rel));
        }
    }
    // Project-relative: a file passes when it is one of them or below one.
    const std::vector<std::string>& entries() const { return entries_; }
    bool passes(std::string_view path) const {
        if (entries_.empty()) return true;
        return std::any_of(entries_.begin(), entries_.end(), [&](const std::string& e) {
            return config::is_under_or_equal(path, e);
        });
    }
    // The files of `files` (sorted by rel) that pass, in their order, found by the entries
    // instead of every file of a big project asked on every run.
    std::vector<const corpus::SourceFile*>
    pick(const std::vector<corpus::SourceFile>& files) const {
        std::vector<const corpus::SourceFile*> out;
        if (entries_.empty()) {
            out.reserve(files.size());
            for (const corpus::SourceFile& f : files)
                out.push_back(&f);
            return out;
        }
        const std::vector<std::size_t> at = ide_vfs::path::at_or_below(
            files, entries_,
            [](const corpus::SourceFile& f) -> const std::string& { return f.rel; });
        for (std::size_t i : at)
            out.push_back(&files[i]);
        return out;
    }

private:
    std::vector<std::string> entries_;
};

class SourceModelPass final : public ModelPass {
public:
    std::vector<ModelDiag> diagnose(const ide_kiv_project::KivProject& project,
                                    const CheckOptions& options) const override {
        // The caller's model is shared and only read; one built here dies with the run.
        std::shared_ptr<const ide_kiv_model::KivModel> model = options.model;
        if (!model)
            model = std::make_shared<const ide_kiv_model::KivModel>(
                ide_kiv_model::KivModel::build(project, model_options()));
        // Only what the files filter keeps, made for those files alone: the run drops the
        // rest anyway, and a save's check should not cost a whole-project diagnose.
        std::vector<ide_kiv_model::Diag> diags;
        if (options.files.empty()) {
            diags = model->diagnose();
        } else {
            const FileFilter keep(project.root, options.files);
            diags = model->diagnose_under(keep.entries());
        }
        std::vector<ModelDiag> out;
        out.reserve(diags.size());
        for (ide_kiv_model::Diag& d : diags)
            out.push_back(model_diag(std::move(d)));
        return out;
    }
};

using Pairs = registry::Pairs;

// What the file rows found in a file that is not Lua (the json, csv, ini and txt exports, some
// of them tens of megabytes), kept with the values made of its bytes: a later run whose corpus
// proves the file unchanged takes the findings over instead of reading the file again. A row
// reads nothing of such a file's project but the folders the corpus gives it, so a finding is
// kept under the row (its function) and those folders; the file itself (its bytes, path and
// zone) is the key of the store it is kept in.
class KeptHits {
public:
    struct Key {
        registry::RunFile run = nullptr;
        // The root and the role folders of the corpus, as `folders_of` writes them; shared by
        // the files of a run.
        std::shared_ptr<const std::string> folders;
        bool operator==(const Key& k) const {
            return run == k.run && (folders == k.folders || *folders == *k.folders);
        }
    };
    // The findings of the row of `key`, made by `find` unless kept; nothing is kept when it
    // throws (a file found changed while checked).
    template <typename Find> std::vector<Hit> get(const Key& key, Find&& find) const {
        State& s = *state_;
        {
            std::lock_guard lock(s.mutex);
            for (const auto& [k, hits] : s.rows)
                if (k == key) return hits;
        }
        std::vector<Hit> made = find();
        std::lock_guard lock(s.mutex);
        // Folders that changed leave their findings behind.
        std::erase_if(s.rows, [&](const auto& row) { return row.first.run == key.run; });
        s.rows.emplace_back(key, made);
        return made;
    }
    // What the findings hold, for the memory breakdown (see ide-kiv-model/memory.hpp).
    std::size_t heap() const;

private:
    struct State {
        std::mutex mutex;
        std::vector<std::pair<Key, std::vector<Hit>>> rows;
    };
    std::unique_ptr<State> state_ = std::make_unique<State>();
};

constexpr corpus::DerivedKey<KeptHits> KEPT_HITS;

std::size_t KeptHits::heap() const {
    namespace est = ide_kiv_model::memory;
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    std::size_t n = sizeof(State) + est::BLOCK;
    n += est::heap(s.rows, [](const auto& row) {
        return est::heap(row.second, [](const Hit& h) {
            return est::heap(h.message) + est::heap(h.hint) + fixes_heap(h.fixes);
        });
    });
    return n;
}

// The folders a row is given beside its file, one text.
std::shared_ptr<const std::string> folders_of(const corpus::Corpus& corpus) {
    const corpus::Dirs& d = corpus.dirs;
    std::string out = corpus.root.native();
    for (const std::string* dir :
         {&d.server_envir, &d.server_kiv, &d.server_dev, &d.server_config, &d.client_dev,
          &d.client_kiv_dev, &d.client_kiv_config, &d.gui_export, &d.config_src, &d.convert_tool,
          &d.envir_data, &d.game_config}) {
        out += '\0';
        out += *dir;
    }
    return std::make_shared<const std::string>(std::move(out));
}

// A row's pairs; false when the row broke off. `files`: the corpus's files the filter passes;
// `folders`: `folders_of(corpus)`.
bool collect_file_row(const RuleDef& row, const corpus::Corpus& corpus,
                      const std::shared_ptr<const std::string>& folders,
                      std::span<const corpus::SourceFile* const> files, bool parallel, Pairs& out) {
    std::vector<std::vector<Hit>> hits(files.size());
    std::atomic<bool> broke{false};
    auto one = [&](std::size_t i) {
        if (broke.load(std::memory_order_relaxed)) return;
        const corpus::SourceFile& f = *files[i];
        try {
            if (!row.applies(corpus, f)) return;
            if (f.ext == "lua") {
                row.run(corpus, f, hits[i]);
                return;
            }
            const KeptHits& kept = f.derived<KEPT_HITS>([] { return KeptHits{}; });
            hits[i] = kept.get({row.run, folders}, [&] {
                std::vector<Hit> found;
                row.run(corpus, f, found);
                return found;
            });
        } catch (...) {
            broke = true;
        }
    };
    if (parallel && files.size() > 1)
        tbb::parallel_for(std::size_t{0}, files.size(), one);
    else
        for (std::size_t i = 0; i < files.size() && !broke; ++i)
            one(i);
    if (broke) return false;
    for (std::size_t i = 0; i < files.size(); ++i)
        for (Hit& h : hits[i])
            out.emplace_back(files[i]->rel, std::move(h));
    return true;
}

bool collect_row(const RuleDef& row, const corpus::Corpus& corpus,
                 const std::shared_ptr<const std::string>& folders, const FileFilter& filter,
                 std::span<const corpus::SourceFile* const> files, bool parallel, Pairs& out) {
    try {
        switch (row.kind) {
        case RuleKind::File:
            return collect_file_row(row, corpus, folders, files, parallel, out);
        case RuleKind::Project: {
            Pairs all([&](std::string_view path) { return filter.passes(path); });
            row.run_project(corpus, all);
            for (auto& p : all)
                if (filter.passes(p.first)) out.push_back(std::move(p));
            return true;
        }
        default:
            return true;
        }
    } catch (...) {
        return false;
    }
}

// A row's hits become findings: exemption, the changed-lines treatment of style rules, and
// the configured level.
class RowFindings {
public:
    RowFindings(const RuleDef& row, const config::RulesConfig& cfg, const config::Exemptions& ex,
                const CheckOptions& options)
        : row_(row), ex_(ex), options_(options), style_(row.id.starts_with("style.")),
          configured_(cfg.level_override(row.id)) {}

    void add(std::string path, Hit hit, std::vector<Finding>& out) const {
        if (ex_.exempt(row_.id, path)) return;
        Level level = hit.level.value_or(row_.level);
        if (style_) {
            const auto& changed = options_.changed_lines;
            auto entry = changed ? changed->find(path) : decltype(changed->end()){};
            if (!changed || changed->empty() || entry == changed->end()) {
                level = Level::Info;
            } else if (!hit.line || !entry->second.contains(*hit.line)) {
                return;
            }
        }
        if (is_skip_note(hit.message))
            level = Level::Info;
        else if (configured_)
            level = *configured_;
        out.push_back(Finding{std::move(path), std::string(row_.id), std::move(hit.message),
                              std::move(hit.hint), std::move(hit.fixes), hit.line, hit.col,
                              hit.end_line, hit.end_col, level});
    }

private:
    const RuleDef& row_;
    const config::Exemptions& ex_;
    const CheckOptions& options_;
    bool style_;
    std::optional<Level> configured_;
};

// The run's findings from its parts (notes, then each row's in registry order), sorted into
// the report with duplicates dropped. A big check has many: they are moved into one array part
// by part, each part freed as it goes, and put in order within it.
void finish(std::vector<std::vector<Finding>>& parts, const CheckOptions& options, bool parallel,
            Report& report) {
    std::vector<Finding>& all = report.findings;
    std::size_t total = 0;
    for (const auto& part : parts)
        total += part.size();
    all.reserve(total);
    for (auto& part : parts) {
        std::move(part.begin(), part.end(), std::back_inserter(all));
        std::vector<Finding>().swap(part);
    }
    // Positions in `all`, which is in part order.
    std::vector<std::uint32_t> order(all.size());
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    // By file, line, higher level first, then rule; ties keep their order, which the last key
    // keeps on many threads too.
    auto before = [&](std::uint32_t x, std::uint32_t y) {
        const Finding& a = all[x];
        const Finding& b = all[y];
        if (const int c = a.file.compare(b.file)) return c < 0;
        const auto la = a.line.value_or(0), lb = b.line.value_or(0);
        if (la != lb) return la < lb;
        if (a.level != b.level) return a.level > b.level;
        if (const int c = a.rule.compare(b.rule)) return c < 0;
        return x < y;
    };
    if (parallel)
        tbb::parallel_sort(order.begin(), order.end(), before);
    else
        std::sort(order.begin(), order.end(), before);
    // A duplicate (rule, file, message and line alike) gives way to the first in part order.
    // Duplicates share file and line, so they meet within one run of the sorted order.
    std::vector<bool> dropped(order.size());
    std::vector<std::size_t> run;
    for (std::size_t first = 0, last = 0; first < order.size(); first = last) {
        const Finding& head = all[order[first]];
        last = first + 1;
        while (last < order.size() && all[order[last]].file == head.file &&
               all[order[last]].line.value_or(0) == head.line.value_or(0))
            ++last;
        if (last - first == 1) continue;
        run.clear();
        for (std::size_t k = first; k < last; ++k)
            run.push_back(k);
        auto key = [&](std::size_t k) {
            const Finding& f = all[order[k]];
            return std::tie(f.rule, f.message, f.line);
        };
        std::sort(run.begin(), run.end(), [&](std::size_t x, std::size_t y) {
            if (key(x) != key(y)) return key(x) < key(y);
            return order[x] < order[y];
        });
        for (std::size_t i = 1; i < run.size(); ++i)
            if (key(run[i]) == key(run[i - 1])) dropped[run[i]] = true;
    }
    // Slot k takes the finding at order[k]: the kept ones first, in order, the dropped after
    // them. Applied in place one cycle at a time, then the dropped cut off.
    std::size_t kept = 0;
    std::vector<std::uint32_t> from(order.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        if (!dropped[k]) from[kept++] = order[k];
    for (std::size_t k = 0, tail = kept; k < order.size(); ++k)
        if (dropped[k]) from[tail++] = order[k];
    std::vector<bool>().swap(dropped);
    std::vector<std::uint32_t>().swap(order);
    std::vector<bool> placed(from.size());
    for (std::size_t start = 0; start < from.size(); ++start) {
        if (placed[start] || from[start] == start) continue;
        Finding held = std::move(all[start]);
        std::size_t slot = start;
        while (from[slot] != start) {
            all[slot] = std::move(all[from[slot]]);
            placed[slot] = true;
            slot = from[slot];
        }
        all[slot] = std::move(held);
        placed[slot] = true;
    }
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(kept), all.end());
    for (const Finding& f : all) {
        if (is_skip_note(f.message))
            ++report.skipped;
        else if (f.level == Level::Error)
            ++report.errors;
        else if (f.level == Level::Warning)
            ++report.warnings;
        else
            ++report.infos;
    }
    if (!options.min_level) return;
    std::map<std::string, std::uint32_t> hidden;
    std::erase_if(all, [&](const Finding& f) {
        if (is_skip_note(f.message) || f.level >= *options.min_level) return false;
        ++hidden[f.level == Level::Warning ? "warn" : "info"];
        return true;
    });
    if (!hidden.empty()) report.hidden = std::move(hidden);
}

} // namespace

const ModelPass& source_model_pass() {
    static const SourceModelPass pass;
    return pass;
}

ide_kiv_model::ModelOptions model_options() {
    ide_kiv_model::ModelOptions o;
    o.list_threshold = 10;
    o.public_threshold = 10;
    o.jump_to_single = true;
    o.max_line_len = 20000;
    return o;
}

ModelDiag model_diag(ide_kiv_model::Diag d) {
    return ModelDiag{std::move(d.file),   std::move(d.message), std::move(d.hint),
                     std::string(d.code), d.range.start.line,   d.range.start.character,
                     d.range.end.line,    d.range.end.character};
}

ide_core::Result<Report> check(const ide_kiv_project::KivProject& project,
                               const CheckOptions& options, const Engine& engine) {
    auto loaded = config::read(project.root);
    if (!loaded) return std::unexpected(loaded.error());
    const config::RulesConfig& cfg = loaded->config;
    if (options.rules) {
        for (const std::string& id : *options.rules)
            if (!registry::find(engine.rules, id))
                return std::unexpected(ide_core::IdeError(ide_core::ErrorKind::InvalidInput,
                                                          fill("未知规则: {}", {id})));
    }
    auto takes_part = [&](const RuleDef& row) {
        return options.rules ? options.rules->contains(std::string(row.id)) : cfg.enabled(row);
    };

    std::vector<Finding> collected;
    // Logged by the language server: the user's disables and exemptions are not in force.
    if (loaded->unreadable) collected.push_back(note("", RULES_TOML_NOTE));

    Phases phases;
    const FileFilter filter(project.root, options.files);
    const config::Exemptions exemptions(cfg);
    // Each row's findings apart, in registry order after the run's notes. A model row has a
    // part per slice of the model's diagnostics, so that the slices become findings side by
    // side; a row's parts follow one another, so they hold the row's findings in its order.
    constexpr std::size_t MODEL_SLICES = 16;
    std::vector<std::size_t> first_part(engine.rules.size());
    std::size_t part_count = 1;
    for (std::size_t i = 0; i < engine.rules.size(); ++i) {
        first_part[i] = part_count;
        const bool model = engine.rules[i].kind == RuleKind::Model && takes_part(engine.rules[i]);
        part_count += model ? MODEL_SLICES : 1;
    }
    std::vector<std::vector<Finding>> parts(part_count);
    std::vector<Finding>& notes = parts[0];
    notes = std::move(collected);
    // The model's rows: each takes the diagnostics of its code, in the model's order.
    std::unordered_map<std::string_view, std::pair<std::size_t, RowFindings>> model_row;
    for (std::size_t i = 0; i < engine.rules.size(); ++i) {
        const RuleDef& row = engine.rules[i];
        if (row.kind == RuleKind::Model && takes_part(row))
            model_row.try_emplace(row.id, first_part[i],
                                  RowFindings(row, cfg, exemptions, options));
    }
    // The model pass and its rows need nothing of the corpus: beside the corpus and the rules.
    bool model_broke = false;
    auto model_pass = [&] {
        const auto began = std::chrono::steady_clock::now();
        std::vector<ModelDiag> diags;
        try {
            diags = engine.model->diagnose(project, options);
        } catch (...) {
            model_broke = true;
        }
        const std::size_t per_slice = (diags.size() + MODEL_SLICES - 1) / MODEL_SLICES;
        auto slice = [&](std::size_t s) {
            const std::size_t end = std::min(diags.size(), (s + 1) * per_slice);
            for (std::size_t k = s * per_slice; k < end; ++k) {
                ModelDiag& d = diags[k];
                auto row = model_row.find(d.code);
                if (row == model_row.end() || !filter.passes(d.file)) continue;
                Hit hit{
                    std::move(d.message), std::move(d.hint), {}, d.start_line + 1, d.start_col + 1,
                    d.end_line + 1,       d.end_col + 1,     {}};
                const auto& [first, findings] = row->second;
                findings.add(std::move(d.file), std::move(hit), parts[first + s]);
            }
        };
        if (engine.parallel)
            tbb::parallel_for(std::size_t{0}, MODEL_SLICES, slice);
        else
            for (std::size_t s = 0; s < MODEL_SLICES; ++s)
                slice(s);
        phases.model = seconds_since(began);
    };
    tbb::task_group beside;
    if (!model_row.empty() && engine.parallel) beside.run(model_pass);

    auto started = std::chrono::steady_clock::now();
    const auto corpus =
        engine.corpus ? engine.corpus
                      : corpus::Corpus::build(project, engine.parallel, nullptr, engine.parses);
    if (engine.corpus && engine.parses) engine.corpus->adopt(*engine.parses, engine.parallel);
    phases.corpus = seconds_since(started);
    // The files the file rows run on, picked once for all of them.
    const std::vector<const corpus::SourceFile*> filtered = filter.pick(corpus->files);
    const auto folders = folders_of(*corpus);

    started = std::chrono::steady_clock::now();
    auto run_row = [&](std::size_t i) {
        const RuleDef& row = engine.rules[i];
        std::vector<Finding>& out = parts[first_part[i]];
        if (row.kind == RuleKind::Gate) {
            if (options.rules) out.push_back(note(row.id, GATE_NOTE));
            return;
        }
        if (row.kind == RuleKind::External) return;
        if ((row.kind == RuleKind::File || row.kind == RuleKind::Project) && !row.checked()) return;
        Pairs pairs;
        if (!collect_row(row, *corpus, folders, filter, filtered, engine.parallel, pairs)) {
            out.push_back(note(row.id, BROKE_NOTE));
            return;
        }
        const RowFindings findings(row, cfg, exemptions, options);
        for (auto& [path, hit] : pairs)
            findings.add(std::move(path), std::move(hit), out);
    };
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < engine.rules.size(); ++i)
        if (engine.rules[i].kind != RuleKind::Model && takes_part(engine.rules[i]))
            rows.push_back(i);
    // In a check of everything the rows take the cores the model pass leaves: it has less to do
    // and would finish last otherwise. In a check of a few files both are short, and the rows
    // that build project-wide indexes would wait for the model pass: side by side. Over a
    // corpus passed in, read and mostly parsed before the run, the rows run side by side too
    // (the project rows run on one thread each, and many file rows are too small to fill the
    // cores alone). Over the run's own corpus, each file is parsed on first use,
    // and rows side by side would wait on one another's parse of the same file.
    if (engine.parallel) {
        tbb::task_arena rows_arena(tbb::task_arena::automatic, 1,
                                   options.files.empty() ? tbb::task_arena::priority::low
                                                         : tbb::task_arena::priority::normal);
        rows_arena.execute([&] {
            if (engine.corpus)
                tbb::parallel_for(std::size_t{0}, rows.size(),
                                  [&](std::size_t k) { run_row(rows[k]); });
            else
                for (std::size_t i : rows)
                    run_row(i);
        });
    } else
        for (std::size_t i : rows)
            run_row(i);
    if (!model_row.empty() && !engine.parallel) model_pass();
    beside.wait();
    // Before every rule's findings, as the model pass comes before them.
    if (model_broke) notes.push_back(note("model.diagnose", MODEL_NOTE));
    phases.rules = seconds_since(started);
    if (engine.phases) *engine.phases = phases;

    Report report;
    finish(parts, options, engine.parallel, report);
    return report;
}

} // namespace ide_kiv_rules
