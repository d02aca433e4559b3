#include "ide-kiv-rules/rules/xls.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "ide-core/regex.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-rules/rules/cfg.hpp"
#include "ide-kiv-rules/rules/common.hpp"
#include "ide-kiv-rules/rules/ui.hpp"

namespace ide_kiv_rules::rules::xls {

namespace fs = std::filesystem;
using corpus::Corpus;
using corpus::SourceFile;
using ide_core::regex::Match;
using ide_core::regex::Regex;
using ide_workbook::Range;

namespace {

std::string npc_prefix(const Corpus& corpus) {
    return corpus.dirs.server_dev + "NPC/";
}

// What the NPC list rules take of a sheet (see `npc_rows`); none without a keyName header.
struct NpcRows {
    std::vector<Npc> rows;
    bool has_empty_rows = false;
};
std::optional<NpcRows> read_npc_rows(const Range& range) {
    if (range.empty() || range.first_row() != 0) return std::nullopt;
    std::optional<std::uint32_t> key_col;
    for (const ide_workbook::StoredCell& c : range.cells()) {
        if (c.row != 0) break;
        if (cfg::cell_text(c.value) == "keyName") {
            key_col = c.col;
            break;
        }
    }
    if (!key_col) return std::nullopt;
    NpcRows out;
    if (range.last_row() < 3) return out;
    std::uint64_t stored_rows = 0;
    std::optional<std::uint32_t> previous;
    for (const ide_workbook::StoredCell& c : range.cells()) {
        if (c.row < 3 || c.row == previous) continue;
        previous = c.row;
        ++stored_rows;
        const std::string id = cfg::text_at(range, c.row, 0);
        if (id.starts_with("//")) continue;
        out.rows.push_back({id, cfg::text_at(range, c.row, *key_col), c.row + 1});
    }
    out.has_empty_rows = stored_rows < std::uint64_t{range.last_row()} - 2;
    return out;
}

bool is_npc_list(const std::string& path) {
    return ide_core::unicode::equals_ascii_ci(fs::path(path).filename().string(),
                                              "cfg_npclist.xls");
}

// What the rules take of an official spreadsheet's first sheet, made when a rule first asks
// and kept with the spreadsheet while its stamp proves it unchanged: its keys, its blank rows,
// and for the NPC list its rows.
struct Official {
    bool read = false; // the first sheet was read
    std::set<std::string> keys;
    std::uint64_t blank = 0;       // blank rows between the header and the last data row
    std::uint32_t first_blank = 0; // the first of them, 0-based
    std::optional<NpcRows> npc;
};

Official read_official(const corpus::BookFile& file) {
    Official out;
    const auto range = first_sheet(fs::path(file.path));
    if (!range) return out;
    out.read = true;
    out.keys = xls_keys(*range);
    if (is_npc_list(file.path)) out.npc = read_npc_rows(*range);
    if (range->empty() || range->last_row() < 3) return out;
    // Only rows that store a non-empty text are data rows; every other row is blank.
    std::set<std::uint32_t> data;
    for (const ide_workbook::StoredCell& c : range->cells())
        if (c.row >= 3 && !cfg::cell_text(c.value).empty()) data.insert(c.row);
    if (data.empty()) return out;
    out.blank = (*data.rbegin() - 3) - (data.size() - 1);
    std::uint32_t first = 3;
    for (std::uint32_t r : data) {
        if (r != first) break;
        ++first;
    }
    out.first_blank = first;
    return out;
}

const Official& official(const corpus::BookFile& file) {
    return file.derived<Official>([&] { return read_official(file); });
}

} // namespace

std::vector<fs::path> data_cfgs(const Corpus& corpus) {
    std::vector<fs::path> out;
    for (const corpus::BookFile& book : corpus.officials)
        out.emplace_back(book.path);
    return out;
}

std::optional<Range> first_sheet(const fs::path& path) {
    auto wb = ide_workbook::Workbook::open(path);
    if (!wb || wb->sheet_names().empty()) return std::nullopt;
    auto range = wb->range(std::size_t{0});
    if (!range) return std::nullopt;
    return std::move(*range);
}

std::set<std::string> xls_keys(const Range& range) {
    std::set<std::string> keys;
    if (range.empty()) return keys;
    std::uint32_t key_col = 0;
    if (range.first_row() == 0)
        for (const ide_workbook::StoredCell& c : range.cells()) {
            if (c.row != 0) break;
            if (cfg::cell_text(c.value).find('*') != std::string::npos) {
                key_col = c.col;
                break;
            }
        }
    for (const ide_workbook::StoredCell& c : range.cells()) {
        if (c.row < 3 || c.col != key_col) continue;
        std::string t = cfg::cell_text(c.value);
        if (!t.empty() && !t.starts_with("//")) keys.insert(std::move(t));
    }
    return keys;
}

std::optional<std::unordered_set<std::string>> lua_mirror_keys(std::string_view text) {
    static const Regex FIRST = Regex::fixed(R"re((?m)^([ \t]+)\[(?:-?\d|"))re");
    const auto valid = ide_core::regex::ValidUtf8::check(text);
    if (!valid) return std::nullopt;
    const auto first = FIRST.find_at(*valid, 0);
    if (!first) return std::nullopt;
    std::string indent;
    const std::string_view indentation = *first->group(text, 1);
    for (char c : indentation)
        indent += std::string("\\") + c;
    auto re = Regex::compile(R"re((?m)^)re" + indent +
                             R"re(\[(?:(-?\d+(?:\.\d+)?)|"((?:[^"\\]|\\.)*)")\]\s*=)re");
    if (!re) return std::nullopt;
    std::unordered_set<std::string> keys;
    for (const Match& m : re->find_all(*valid))
        keys.emplace(m.group(text, 1) ? *m.group(text, 1) : *m.group(text, 2));
    return keys;
}

std::optional<double> key_number(std::string_view key) {
    std::string_view s = key;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    const std::string lower = ide_core::unicode::lower_ascii(s);
    if (lower == "inf" || lower == "infinity")
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
    // digits [. digits*] | . digits, then an optional exponent; nothing else.
    std::size_t i = 0;
    const auto run = [&] {
        const std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        return i - from;
    };
    const std::size_t whole = run();
    std::size_t fraction = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        fraction = run();
    }
    if (whole == 0 && fraction == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (run() == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    // from_chars takes no leading "+", so the sign was taken off above.
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) {
        const bool tiny = std::abs(v) < 1;
        v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return negative ? -v : v;
}

void sort_mirror_keys(std::vector<std::string>& keys) {
    // (class, value): 0 a number, 1 nan, 2 a text. nan "equal to every number" is no strict
    // weak order, so it gets a class of its own after the numbers.
    struct Key {
        int cls;
        double value;
        const std::string* text;
    };
    std::vector<Key> order;
    for (const std::string& k : keys) {
        const auto n = key_number(k);
        order.push_back({!n ? 2 : std::isnan(*n) ? 1 : 0, n ? *n : 0.0, &k});
    }
    std::vector<std::size_t> idx(keys.size());
    for (std::size_t i = 0; i < idx.size(); ++i)
        idx[i] = i;
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
        const Key& x = order[a];
        const Key& y = order[b];
        if (x.cls != y.cls) return x.cls < y.cls;
        if (x.cls == 0) return x.value < y.value;
        if (x.cls == 2) return *x.text < *y.text;
        return false;
    });
    std::vector<std::string> sorted;
    for (std::size_t i : idx)
        sorted.push_back(keys[i]);
    keys = std::move(sorted);
}

void mirror_stale(const Corpus& corpus, registry::Pairs& out) {
    if (corpus.dirs.game_config.empty()) return;
    const fs::path mirrors = corpus::under(corpus.root, corpus.dirs.game_config);
    // The spreadsheets whose mirrors the run keeps findings of, with their mirrors' texts;
    // those not kept from an earlier run are read side by side.
    struct Pair {
        const corpus::BookFile* book;
        fs::path mirror;
        std::optional<std::string> text;
    };
    std::vector<Pair> pairs;
    for (const corpus::BookFile& book : corpus.officials) {
        fs::path mirror = mirrors / (fs::path(book.path).stem().string() + ".lua");
        if (out.wants(corpus::rel_of(corpus.root, mirror)))
            pairs.push_back({&book, std::move(mirror), std::nullopt});
    }
    parallel_each(pairs.size(), [&](std::size_t i) {
        pairs[i].text = Corpus::read_lua(pairs[i].mirror);
        if (pairs[i].text) (void)official(*pairs[i].book);
    });
    for (const auto& [book, mirror, text] : pairs) {
        const fs::path path(book->path);
        if (!text) continue;
        const Official& sheet = official(*book);
        if (!sheet.read) continue;
        const auto mirror_keys = lua_mirror_keys(*text);
        if (!mirror_keys) continue;
        std::vector<std::string> missing;
        for (const std::string& k : sheet.keys)
            if (!mirror_keys->contains(k)) missing.push_back(k);
        if (missing.empty()) continue;
        const std::size_t count = missing.size();
        sort_mirror_keys(missing);
        std::string named;
        for (std::size_t i = 0; i < missing.size() && i < 5; ++i)
            named += (i ? "," : "") + missing[i];
        out.emplace_back(
            corpus::rel_of(corpus.root, mirror),
            Hit::file(fill("客户端镜像落后：{} 有 {} 个主键在这份镜像里没有（如 {}）；需在 Windows "
                           "用官方工具重导客户端镜像",
                           {corpus::rel_of(corpus.root, path), std::to_string(count), named}),
                      "重导前不要在 Mac 写指向这些新行的客户端产物 / "
                      "界面（物品、称号、BUFF、属性取不到）"));
    }
}

void xls_blank_rows(const Corpus& corpus, registry::Pairs& out) {
    std::vector<const corpus::BookFile*> wanted;
    for (const corpus::BookFile& book : corpus.officials)
        if (out.wants(book.rel)) wanted.push_back(&book);
    parallel_each(wanted.size(), [&](std::size_t i) { (void)official(*wanted[i]); });
    for (const corpus::BookFile* book : wanted) {
        const Official& sheet = official(*book);
        const std::uint64_t blank = sheet.blank;
        if (blank == 0) continue;
        const std::uint32_t first = sheet.first_blank;
        Hit h = Hit::file(
            fill("表头到最后一条数据之间夹着 {} 个整行空行（首个在第 {} "
                 "行）：官方工具导镜像可能在空行处截断，往官方表追加行从最后一条有 id "
                 "的行之后开始",
                 {std::to_string(blank), std::to_string(first + 1)}),
            "在 Excel 里删掉这些空行（或把后面的数据行上移），再用官方工具重导客户端镜像");
        h.line = first + 1;
        h.level = Level::Warning;
        out.emplace_back(book->rel, std::move(h));
    }
}

const corpus::BookFile* npc_list(const Corpus& corpus) {
    for (const corpus::BookFile& book : corpus.officials)
        if (is_npc_list(book.path)) return &book;
    return nullptr;
}

std::optional<NpcList> npc_rows(const Corpus& corpus) {
    const corpus::BookFile* list = npc_list(corpus);
    if (!list) return std::nullopt;
    const Official& sheet = official(*list);
    if (!sheet.npc) return std::nullopt;
    return NpcList{list->rel, sheet.npc->rows, sheet.npc->has_empty_rows};
}

void npc_keyname_orphan(const Corpus& corpus, registry::Pairs& out) {
    // Its findings are the list's alone.
    const corpus::BookFile* book = npc_list(corpus);
    if (!book || !out.wants(book->rel)) return;
    const auto list = npc_rows(corpus);
    if (!list) return;
    std::unordered_set<std::string> known;
    const std::string prefix = npc_prefix(corpus);
    for (const SourceFile& f : corpus.files) {
        if (ui::is_ui_main(corpus, f)) {
            const auto name = ui::package_name(f.rel);
            if (name && *name != "ui") known.insert(*name);
        }
        if (f.ext == "lua" && f.rel.starts_with(prefix)) known.insert(stem(file_name(f.rel)));
    }
    for (const Npc& n : list->rows) {
        if (n.key_name.empty() || known.contains(n.key_name)) continue;
        Hit h = Hit::file(
            fill("NPC id={} 的 keyName `{}` "
                 "找不到对应的界面包（ui/**/{}/main.lua）或脚本（NPC/{}.lua）：点它没有任何反应",
                 {n.id, n.key_name, n.key_name, n.key_name}),
            "keyName 改成已有的界面包目录名 / NPC 脚本名，或补做对应的包 / 脚本；不再用的 NPC "
            "整行删");
        h.line = n.row;
        out.emplace_back(list->path, std::move(h));
    }
}

void npc_script_orphan(const Corpus& corpus, registry::Pairs& out) {
    static const Regex ID_SCRIPT = Regex::fixed(R"(^id-(\d+)$)");
    const std::string prefix = npc_prefix(corpus);
    // Its findings are the scripts': the list is read only when the run keeps one's.
    const auto scripts = corpus.files_under(prefix);
    if (std::none_of(scripts.begin(), scripts.end(),
                     [&](const SourceFile& f) { return out.wants(f.rel); }))
        return;
    const auto list = npc_rows(corpus);
    if (!list) return;
    std::unordered_set<std::string> key_names, ids;
    for (const Npc& n : list->rows) {
        key_names.insert(n.key_name);
        ids.insert(n.id);
    }
    if (list->has_empty_rows) {
        key_names.insert("");
        ids.insert("");
    }
    for (const SourceFile& f : scripts) {
        if (f.ext != "lua" || !out.wants(f.rel)) continue;
        const std::string name = file_name(f.rel);
        const std::string script = stem(name);
        if (f.rel.find("示例") != std::string::npos || script.starts_with("A-") ||
            f.is_framework_demo())
            continue;
        if (key_names.contains(script)) continue;
        if (const auto m = ID_SCRIPT.find_at(script, 0);
            m && ids.contains(std::string(*m->group(script, 1))))
            continue;
        out.emplace_back(
            f.rel,
            Hit::file(
                fill("NPC 脚本 `{}` 在 cfg_npclist 里没有任何一行的 keyName 指向它，不会被点到",
                     {name}),
                "在 cfg_npclist 加对应 NPC 行，或删掉不用的脚本"));
    }
}

} // namespace ide_kiv_rules::rules::xls
