/*
 * Checks a parsed script against a command table and a project index and returns the findings
 * ordered by position. check_with builds a Checker for a single run, which starts from the
 * diagnostics already in the document, gathers the script's own labels and the files it calls, and
 * only then walks the items, since label lookups read both sets. Frequent use across the project
 * can drop or soften findings on argument counts, command names and variables. The Checker only
 * refers to the path, document, table and index, so these must outlive it.
 */
#include "ide-kiv-txt/check.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-txt/text.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_txt::check {

namespace fs = std::filesystem;
namespace uni = ide_core::unicode;
using namespace model;
using commands::CommandDb;
using commands::CommandInfo;
using commands::CommandKind;
using index::FileEntry;
using index::TxtIndex;

// Expects a label already in lower case, as label_known passes it. The first list needs an exact
// match, the second only a common beginning: "hireguardnow3" is accepted, "buy2" is not.
bool is_builtin_label(std::string_view lower) {
    static constexpr std::string_view EXACT[] = {
        "buy",       "sell",       "exit",         "close",         "repair",
        "s_repair",  "storage",    "getback",      "receipts",      "guardcmd",
        "treatdoor", "withdrawal", "commandorder", "buildguildnow",
    };
    static constexpr std::string_view PREFIXES[] = {"hirearchernow", "hireguardnow",
                                                    "repairwallnow", "repairdoornow",
                                                    "repaircastle",  "requestcastlewarnow"};
    if (std::find(std::begin(EXACT), std::end(EXACT), lower) != std::end(EXACT)) return true;
    return std::any_of(std::begin(PREFIXES), std::end(PREFIXES),
                       [&](std::string_view p) { return lower.starts_with(p); });
}

namespace {

// Commands whose `@` arguments are usually data rather than jumps.
constexpr std::string_view VALUE_COMMANDS[] = {
    "mov",
    "inc",
    "dec",
    "sum",
    "equal",
    "large",
    "small",
    "setstr",
    "comparetext",
    "addtextlist",
    "ansireplacetext",
    "checkcontainstext",
    "checkcontainstextlist",
};

// Use across the project that excuses a finding: often, or more than once in several files.
bool project_uses(std::uint32_t uses, std::uint32_t files) {
    // Six uses suffice even in one file, three to five need at least two files, and two are never
    // enough.
    return uses > 5 || (uses > 2 && files > 1);
}

// Levenshtein distance of two ASCII texts, unit costs.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // A single row is reused: after step i, row[j] is the distance between the first i bytes of a
    // and the first j of b.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] must be saved before it is overwritten, because it is the diagonal
            // value for the next j.
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// "，是不是 `X`？" for the closest check or action within two edits, or empty.
std::string suggestion(std::string_view name, const CommandDb& db) {
    // Two edits would change more than half of a name under four bytes. Non-ASCII names are left
    // out because edit_distance compares bytes, not characters.
    if (name.size() < 4 || !text::is_ascii(name)) return {};
    const std::string lower = uni::lower_ascii(name);
    const CommandInfo* best = nullptr;
    // Starting at 3 with a strict comparison admits at most two edits, and on a tie the command
    // listed first stays.
    std::size_t best_distance = 3;
    for (const CommandInfo& c : db.commands()) {
        if (c.kind != CommandKind::Check && c.kind != CommandKind::Action) continue;
        if (!text::is_ascii(c.name)) continue;
        // The smaller size is taken from the larger because unsigned subtraction would wrap. The
        // distance can't be less than the length difference, so a gap over 2 is skipped without
        // filling the row.
        const std::size_t diff = c.name.size() > lower.size() ? c.name.size() - lower.size()
                                                              : lower.size() - c.name.size();
        if (diff > 2) continue;
        const std::size_t d = edit_distance(lower, uni::lower_ascii(c.name));
        if (d < best_distance) {
            best = &c;
            best_distance = d;
        }
    }
    return best ? fmt::format("，是不是 `{}`？", best->name) : std::string();
}

// Whether `rel` names something below `root`: each segment by its exact name, else by the
// first listed entry equal in lower case. Links are not followed past the last segment.
bool exists_below(const fs::path& root, std::string_view rel) {
    fs::path at = root;
    const std::vector<std::string_view> parts = ide_vfs::path::component_views(rel);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // A parent step could lead out of the root, so it fails the whole path.
        if (parts[i] == "..") return false;
        const bool last = i + 1 == parts.size();
        struct stat st {};
        fs::path exact = at / std::string(parts[i]);
        // The exact name is tried first, which avoids listing the directory. lstat describes a
        // link itself, so a link in the middle is not a directory and fails, while one as the last
        // segment counts as existing even if its target is gone.
        if (::lstat(exact.c_str(), &st) == 0) {
            if (!last && !S_ISDIR(st.st_mode)) return false;
            at = std::move(exact);
            continue;
        }
        const std::string want = uni::lower_full(parts[i]);
        std::error_code ec;
        fs::directory_iterator it(at, ec);
        std::optional<fs::path> found;
        // If the directory can't be opened, ec is set, the loop is skipped and the path counts as
        // missing.
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (uni::lower_full(ide_vfs::path::display(it->path().filename().native())) != want)
                continue;
            std::error_code st_ec;
            const fs::file_status s = it->symlink_status(st_ec);
            // The first entry that matches in lower case decides: if it can't serve as a directory
            // in mid-path, later entries differing only in case are not tried.
            if (st_ec || (!last && !fs::is_directory(s))) return false;
            found = it->path();
            break;
        }
        if (!found) return false;
        at = std::move(*found);
    }
    return true;
}

class Checker {
public:
    Checker(std::string_view path, const TxtDoc& doc, const CommandDb& db, const TxtIndex& index)
        : path_(path), doc_(doc), db_(db), index_(index), rel_(index::envir_relative(path)) {}

    std::vector<TxtDiagnostic> run();

private:
    void duplicate_labels();
    void collect_called();
    bool label_known(std::string_view label) const;
    // For this script itself the labels come from locals_, since its index entry may be older than
    // the text at hand. The key must already be in lower case, and locals_ must have been filled.
    bool local_or_in(const FileEntry& entry, const std::string& key) const {
        return uni::equals_ascii_ci(entry.path, rel_) ? locals_.contains(key)
                                                      : entry.label_set.contains(key);
    }
    void items(const std::vector<Item>& items);
    void call(const CallTarget& call);
    void autorun(const Item& item);
    void command(const Item& item, const Command& c, std::vector<Span>& whiles);
    void refs(const Item& item);
    void add(std::string_view code, std::string message, Span span, std::uint8_t severity) {
        out_.push_back(TxtDiagnostic::make(std::string(code), std::move(message), span, severity));
    }

    std::string_view path_;
    const TxtDoc& doc_;
    const CommandDb& db_;
    const TxtIndex& index_;
    const std::string rel_;
    // Lower-case label to the span of its first definition.
    std::unordered_map<std::string, Span> locals_;
    // Points into the index and leaves out this script, whose labels are in locals_.
    std::vector<const FileEntry*> called_;
    std::vector<TxtDiagnostic> out_;
};

std::vector<TxtDiagnostic> Checker::run() {
    // Without content the result is empty, and even the document's own diagnostics are left out.
    if (!doc_.has_content()) return {};
    out_ = doc_.diagnostics;
    // This and the next call must come before the item walk: label_known reads locals_ and
    // called_, and would report valid labels if they were still empty.
    duplicate_labels();
    collect_called();
    for (const Section& s : doc_.sections)
        items(s.items);
    items(doc_.items);
    // Items outside the sections are checked last, so the findings are not yet in text order.
    // Those with equal position and code keep the order in which they were added.
    std::stable_sort(out_.begin(), out_.end(), [](const TxtDiagnostic& a, const TxtDiagnostic& b) {
        if (a.span.start.line != b.span.start.line) return a.span.start.line < b.span.start.line;
        if (a.span.start.col != b.span.start.col) return a.span.start.col < b.span.start.col;
        return a.code < b.code;
    });
    // A member is not moved implicitly on return. It is left moved-from, so run is meant for one
    // call per Checker.
    return std::move(out_);
}

void Checker::duplicate_labels() {
    for (const Section& s : doc_.sections) {
        if (s.label.empty()) continue;
        // try_emplace keeps the first entry, so a third definition also names the line of the
        // first. Lines are stored from zero, hence the + 1 in the message.
        auto [it, fresh] = locals_.try_emplace(uni::lower_full(s.label), s.label_span);
        if (!fresh)
            add("txt.duplicate-label",
                fmt::format("标签 @{} 重复定义（第 {} 行已有）", s.label,
                            it->second.start.line + 1),
                s.label_span, WARNING);
    }
}

void Checker::collect_called() {
    for (const Item* item : doc_.all_items()) {
        const Directive* d = item->directive();
        if (!d || !d->call || !d->call->file) continue;
        const FileEntry* e = index_.resolve_call(*d->call->file);
        // A file called twice is stored twice, which only repeats a lookup.
        if (e && !uni::equals_ascii_ci(e->path, rel_)) called_.push_back(e);
    }
}

bool Checker::label_known(std::string_view label) const {
    const std::string key = uni::lower_full(label);
    if (locals_.contains(key) || is_builtin_label(key)) return true;
    const FileEntry* self = index_.file(path_);
    // When this script is global, a label deleted from its text could still sit in the index's
    // combined set through its old entry. So if that entry holds the key, another global file must
    // hold it too. If it doesn't, the combined set can be asked directly.
    if (self && self->global && self->label_set.contains(key)) {
        // The index's copy of this very script may be older than the text being checked.
        for (const auto& [rel, entry] : index_.files)
            if (entry.global && &entry != self && entry.label_set.contains(key)) return true;
    } else if (index_.global_label_set.contains(key)) {
        return true;
    }
    // A label in any called file is enough, whichever label the call itself names.
    return std::any_of(called_.begin(), called_.end(),
                       [&](const FileEntry* e) { return e->label_set.contains(key); });
}

void Checker::items(const std::vector<Item>& list) {
    // Open loops are stacked per list, so a `While` in one section is not closed by an `EndWhile`
    // in another.
    std::vector<Span> whiles;
    for (const Item& item : list) {
        if (const Directive* d = item.directive()) {
            // With an empty index no call could be resolved through it, so calls are not checked
            // at all.
            if (d->call && d->call->file && !index_.files.empty()) call(*d->call);
            if (d->kind == DirectiveKind::AutoRun) autorun(item);
        } else if (const Command* c = item.command()) {
            command(item, *c, whiles);
        }
        if (item.kind() != ItemKind::Paren) refs(item);
    }
    for (const Span& open : whiles)
        add("txt.unbalanced-while", "`While` 没有对应的 `EndWhile`", open, WARNING);
}

void Checker::call(const CallTarget& call) {
    const FileEntry* target = index_.resolve_call(*call.file);
    if (!target) {
        // The index may not list a file that is on disk, so each candidate path is looked for
        // below the root before the script is reported. If one exists, the call's label goes
        // unchecked, as there is no entry to look it up in.
        if (index_.root) {
            for (const std::string& candidate : index::call_candidates(*call.file))
                if (exists_below(*index_.root, candidate)) return;
        }
        add("txt.call-file-missing", fmt::format("找不到被调用的脚本 {}", *call.file),
            call.file_span, WARNING);
        return;
    }
    // A label built at run time can't be compared with a fixed set.
    if (!call.label || call.label_dynamic) return;
    if (!local_or_in(*target, uni::lower_full(*call.label)))
        add("txt.call-label-missing", fmt::format("{} 里没有标签 @{}", target->path, *call.label),
            call.label_span, WARNING);
}

void Checker::autorun(const Item& item) {
    // AutoRun labels are tested here against this one script, whichever file holds the directive.
    // If the index can't resolve it, nothing is reported.
    const FileEntry* manage = index_.resolve_call("Robot_def/RobotManage.txt");
    if (!manage || index_.files.empty()) return;
    for (const Ref& r : item.refs) {
        if (r.kind != RefKind::Label || r.dynamic) continue;
        if (!local_or_in(*manage, uni::lower_full(r.name)))
            add("txt.undefined-label", fmt::format("标签 @{} 在 {} 里未定义", r.name, manage->path),
                r.span, WARNING);
    }
}

void Checker::command(const Item& item, const Command& c, std::vector<Span>& whiles) {
    const std::size_t n = c.args.size();
    if (const CommandInfo* info = db_.command(c.name)) {
        if (item.block == Block::Check && info->kind == CommandKind::Action)
            add("txt.action-in-check",
                fmt::format("`{}` 是执行命令，放在 #IF 里通常不会当条件检测", info->name),
                c.name_span, HINT);
        if ((item.block == Block::Action || item.block == Block::ElseAction) &&
            info->kind == CommandKind::Check)
            add("txt.check-in-action",
                fmt::format("`{}` 是检测命令，放在 #ACT 里不起检测作用", info->name), c.name_span,
                HINT);
        bool excused = false;
        if (const index::Usage* usage = index_.command_usage(c.name)) {
            // Only uses with exactly this number of arguments count: ten calls with three
            // arguments excuse another call with three, but not one with two.
            auto it = usage->args.find(static_cast<std::uint32_t>(n));
            excused = it != usage->args.end() && project_uses(it->second.uses, it->second.files);
        }
        // Covers the name through the last argument, or just the name when there are none.
        const Span span{c.name_span.start,
                        c.args.empty() ? c.name_span.end : c.args.back().span.end};
        if (!excused && n < info->min_args)
            add("txt.too-few-args",
                fmt::format("`{}` 至少需要 {} 个参数，这里只有 {}（{}）", info->name,
                            info->min_args, n, info->signature()),
                span, WARNING);
        else if (!excused && !info->variadic && n > info->max_args)
            add("txt.too-many-args",
                fmt::format("`{}` 最多 {} 个参数，这里有 {}（{}）", info->name, info->max_args, n,
                            info->signature()),
                span, WARNING);
    } else if (!index_.has_lua_func(c.name)) {
        // The total over all argument counts matters here. Six uses in one file give a hint, while
        // two uses give a warning with a possible spelling suggestion. A name the index knows as a
        // Lua function gets neither.
        const index::Usage* usage = index_.command_usage(c.name);
        if (usage && project_uses(usage->uses, usage->files))
            add("txt.undocumented-command",
                fmt::format("`{}` 帮助文档里没有，但本工程里用了 {} 次（可能是新版引擎命令）",
                            c.name, usage->uses),
                c.name_span, HINT);
        else
            add("txt.unknown-command",
                fmt::format("未知命令 `{}`{}", c.name, suggestion(c.name, db_)), c.name_span,
                WARNING);
    }
    // Loop pairing runs after the table lookup and whatever its result, so it works even if the
    // table lacks these two names.
    const std::string lower = uni::lower_ascii(c.name);
    if (lower == "while") {
        whiles.push_back(c.name_span);
    } else if (lower == "endwhile") {
        // An `EndWhile` closes the innermost open `While`. A surplus one is reported at once,
        // whereas spans left on the stack are reported by items at the end of its list.
        if (whiles.empty())
            add("txt.unbalanced-while", "`EndWhile` 前面没有 `While`", c.name_span, WARNING);
        else
            whiles.pop_back();
    }
}

// `name_12` written `@@name_12` stands for a numbered copy of the label `name`.
std::optional<std::string_view> numbered_base(std::string_view name) {
    // Splits at the last underscore: "a_b_3" gives "a_b", while "_12", "a_" and "a_x" give
    // nothing. The result is a view into name and must not outlive it.
    const std::size_t us = name.rfind('_');
    if (us == std::string_view::npos || us == 0 || us + 1 == name.size()) return std::nullopt;
    const std::string_view digits = name.substr(us + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return std::nullopt;
    return name.substr(0, us);
}

void Checker::refs(const Item& item) {
    const Command* c = item.command();
    const bool value_command =
        c && std::find(std::begin(VALUE_COMMANDS), std::end(VALUE_COMMANDS),
                       uni::lower_ascii(c->name)) != std::end(VALUE_COMMANDS);
    for (const Ref& r : item.refs) {
        // Labels that name a file are not looked up here, since they don't belong to this script's
        // own scope.
        if (r.kind == RefKind::Label && !r.dynamic && !r.file) {
            if (value_command) {
                // In a value command a label counts as a jump only if the byte just before its
                // span is `=` or `/`; otherwise it is taken as data. The test for 0 keeps at - 1
                // from wrapping.
                const std::uint32_t at = r.span.start.offset;
                if (at == 0 || (doc_.text[at - 1] != '=' && doc_.text[at - 1] != '/')) continue;
            }
            if (label_known(r.name)) continue;
            // The base is tried only after the full name has failed, so a label really defined as
            // `name_12` is found as it stands.
            if (r.double_at) {
                auto base = numbered_base(r.name);
                if (base && label_known(*base)) continue;
            }
            add("txt.undefined-label", fmt::format("标签 @{} 未定义", r.name), r.span, WARNING);
        } else if (r.kind == RefKind::Var && !r.dynamic) {
            if (r.name.size() >= 4 &&
                uni::equals_ascii_ci(std::string_view(r.name).substr(0, 4), "cfg_"))
                continue;
            // The help table is asked first, then use in the project, and only a name that fails
            // both is reported, as a hint.
            if (db_.const_like(r.name)) continue;
            if (auto use = index_.const_usage(r.name); use && project_uses(use->uses, use->files))
                continue;
            add("txt.unknown-variable", fmt::format("帮助文档里没有常量/变量 `<${}>`", r.name),
                r.span, HINT);
        }
    }
}

} // namespace

std::vector<TxtDiagnostic> check_with(std::string_view path, const TxtDoc& doc, const CommandDb& db,
                                      const TxtIndex& index) {
    // The temporary Checker lives until the end of this statement, and the returned vector owns
    // its diagnostics.
    return Checker(path, doc, db, index).run();
}

} // namespace ide_kiv_txt::check
