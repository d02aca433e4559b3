#include "ide-kiv-rules/rules/xls.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "ide-core/regex.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-api/whole_file.hpp"
#include "ide-kiv-rules/rules/cfg.hpp"
#include "ide-kiv-rules/rules/common.hpp"
#include "ide-kiv-rules/rules/ui.hpp"

namespace ide_kiv_rules::rules::xls {

namespace fs = std::filesystem;
using corpus::Corpus;
using corpus::SourceFile;
using ide_core::regex::Match;
using ide_core::regex::Regex;

namespace {

std::string npc_prefix(const Corpus& corpus) {
    return corpus.dirs.server_dev + "NPC/";
}

// The official rules' pass over a sheet's stored cells in row-major order, each strictly
// after the one before: the key column and the keyName column from row 0, then what rows 3
// on give the rules, nothing else held. Past `budget` bytes kept it stops and gives none.
class OfficialPass {
public:
    OfficialPass(bool npc, std::size_t budget) : npc_(npc), budget_(budget) {}

    // A row-0 cell: whether its text holds a "*" and whether it is "keyName".
    void head(std::uint32_t col, bool star, bool key_name) {
        any_ = true;
        row0_ = true;
        if (star && !key_col_) key_col_ = col;
        if (key_name && !npc_col_) npc_col_ = col;
    }
    // A cell of a later row: `filled` when its text is not empty; `text()` gives the text,
    // asked only of the columns the rules read.
    template <typename Text>
    bool cell(std::uint32_t row, std::uint32_t col, bool filled, const Text& text) {
        if ((!any_ || row != row_) && !end_row()) return false;
        any_ = true;
        row_ = row;
        if (row < 3) return true;
        const std::uint32_t key_col = key_col_.value_or(0);
        std::optional<std::string> made;
        const auto text_once = [&]() -> const std::string& {
            if (!made) made = text();
            return *made;
        };
        if (col == key_col && filled) {
            const std::string& t = text_once();
            if (!t.starts_with("//") && keys_.insert(t).second && !keep(t.size())) return false;
        }
        if (listing()) {
            if (!in_row_) {
                in_row_ = true;
                ++stored_rows_;
            }
            if (col == 0) id_ = text_once();
            if (col == *npc_col_) key_name_ = text_once();
        }
        if (filled && row != last_data_) {
            last_data_ = row;
            ++data_rows_;
            if (!gap_ && row == contiguous_)
                ++contiguous_;
            else
                gap_ = true;
        }
        return true;
    }
    // What is kept so far, in bytes; past the budget, the sheet is left out.
    std::size_t kept() const { return kept_; }
    bool over() const { return over_; }
    // None past the budget.
    std::optional<OfficialSheet> finish() {
        if (over_) return std::nullopt;
        if (!end_row()) return std::nullopt;
        OfficialSheet out;
        out.keys = std::move(keys_);
        if (data_rows_ > 0) {
            out.blank = (std::uint64_t{last_data_} - 3) - (data_rows_ - 1);
            out.first_blank = contiguous_;
        }
        if (npc_ && row0_ && npc_col_) {
            out.npc.emplace();
            out.npc->rows = std::move(npc_rows_);
            if (row_ >= 3) out.npc->has_empty_rows = stored_rows_ < std::uint64_t{row_} - 2;
        }
        return out;
    }

private:
    bool listing() const { return npc_ && row0_ && npc_col_; }
    bool keep(std::size_t bytes) {
        // A kept text costs its bytes and about a node's worth besides.
        kept_ += bytes + 64;
        over_ = over_ || kept_ > budget_;
        return !over_;
    }
    // The NPC row being read, once its last cell is seen.
    bool end_row() {
        if (!in_row_) return true;
        in_row_ = false;
        std::string id = std::move(id_), key_name = std::move(key_name_);
        id_.clear();
        key_name_.clear();
        if (id.starts_with("//")) return true;
        if (!keep(id.size() + key_name.size())) return false;
        npc_rows_.push_back({std::move(id), std::move(key_name), row_ + 1});
        return true;
    }

    const bool npc_;
    const std::size_t budget_;
    std::size_t kept_ = 0;
    bool over_ = false;
    bool any_ = false, row0_ = false;
    std::optional<std::uint32_t> key_col_, npc_col_;
    std::uint32_t row_ = 0; // the last row seen
    std::set<std::string> keys_;
    // Data rows: rows from 3 on that hold a non-empty text.
    std::uint64_t data_rows_ = 0;
    std::uint32_t last_data_ = 0;
    std::uint32_t contiguous_ = 3; // the first row from 3 on that is no data row, while none is
    bool gap_ = false;
    // The NPC list: the row being read, and those read.
    bool in_row_ = false;
    std::string id_, key_name_;
    std::uint64_t stored_rows_ = 0;
    std::vector<Npc> npc_rows_;
};

bool is_npc_list(const std::string& path) {
    return ide_core::unicode::equals_ascii_ci(fs::path(path).filename().string(),
                                              "cfg_npclist.xls");
}

// What the rules take of an official spreadsheet's first sheet, made when a rule first asks
// and kept with the spreadsheet while its stamp proves it unchanged: none when it cannot be
// read.
struct Official {
    std::optional<OfficialSheet> sheet;
};

Official read_official(const corpus::BookFile& file) {
    return {first_sheet(fs::path(file.path), is_npc_list(file.path))};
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

namespace {

// A row-0 cell as the pass takes it.
struct HeadCell {
    std::uint32_t row, col;
    bool star, key_name;
};
HeadCell head_cell(const ide_workbook::StoredCell& c) {
    const std::string t = cfg::cell_text(c.value);
    return {c.row, c.col, t.find('*') != std::string::npos, t == "keyName"};
}

// Cells in order of place, the last of equal places kept, as a range puts them.
template <typename Cell> void put_in_order(std::vector<Cell>& cells) {
    const auto before = [](const Cell& a, const Cell& b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
    };
    std::stable_sort(cells.begin(), cells.end(), before);
    std::size_t out = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i + 1 < cells.size() && !before(cells[i], cells[i + 1])) continue;
        cells[out++] = std::move(cells[i]);
    }
    cells.resize(out);
}

// A cell of a sheet held to be put in order: its place, whether its text is empty, and its
// text (an index into the held texts) where the rules read it.
struct HeldCell {
    std::uint32_t row, col;
    bool filled;
    std::uint32_t text; // NO_TEXT where not held
};
constexpr std::uint32_t NO_TEXT = 0xFFFFFFFF;
// What a held cell costs, its vector's growth counted.
constexpr std::size_t HELD_CELL_BYTES = 2 * sizeof(HeldCell);

// A sheet whose cells come out of row order (no writer puts them so): its row 0, kept by the
// ordered attempt, gives the columns the rules read; a second read holds every later cell's
// place and those columns' texts within the same budget, puts them in order and hands them
// to a pass as an ordered sheet's.
std::optional<OfficialSheet> read_unordered(const ide_workbook::Workbook& wb,
                                            std::vector<HeadCell> row0, bool npc,
                                            std::size_t kept_bytes,
                                            std::optional<ide_workbook::PastBound>& past) {
    using ide_workbook::PastBound;
    put_in_order(row0);
    OfficialPass pass(npc, kept_bytes);
    std::optional<std::uint32_t> key_col, npc_col;
    for (const HeadCell& h : row0) {
        pass.head(h.col, h.star, h.key_name);
        if (h.star && !key_col) key_col = h.col;
        if (h.key_name && !npc_col) npc_col = h.col;
    }
    row0 = {};
    const bool listing = npc && npc_col;
    const auto read_here = [&](std::uint32_t col) {
        return col == key_col.value_or(0) || (listing && (col == 0 || col == *npc_col));
    };
    std::vector<HeldCell> cells;
    std::vector<std::string> texts;
    std::size_t held = 0;
    // What is held is charged to the workbook's budget too, in steps, and given back after.
    std::uint64_t charged = 0;
    const auto read = wb.each_cell(0, [&](const ide_workbook::StoredCell& c) {
        if (c.row == 0 || std::holds_alternative<ide_workbook::Empty>(c.value)) return true;
        HeldCell h{c.row, c.col, !cfg::text_empty(c.value), NO_TEXT};
        held += HELD_CELL_BYTES;
        if (c.row >= 3 && read_here(c.col)) {
            h.text = static_cast<std::uint32_t>(texts.size());
            texts.push_back(cfg::cell_text(c.value));
            held += texts.back().size() + sizeof(std::string);
        }
        cells.push_back(h);
        if (held > kept_bytes) {
            past = PastBound{PastBound::What::SheetText, held, kept_bytes};
            return false;
        }
        if (held > charged) {
            const std::uint64_t step = std::max<std::uint64_t>(held - charged, 1 << 20);
            charged += step;
            if (!wb.charge(step)) {
                past = PastBound{PastBound::What::WorkbookText, wb.charged(), wb.budget()};
                return false;
            }
        }
        return true;
    });
    struct Release {
        const ide_workbook::Workbook& wb;
        const std::uint64_t& bytes;
        ~Release() { wb.release(bytes); }
    } release{wb, charged};
    if (!read) past = ide_workbook::past_bound(read.error());
    if (!read || !*read) return std::nullopt;
    put_in_order(cells);
    for (const HeldCell& c : cells) {
        const auto text = [&] { return c.text == NO_TEXT ? std::string() : texts[c.text]; };
        if (!pass.cell(c.row, c.col, c.filled, text)) break;
    }
    if (pass.over()) past = PastBound{PastBound::What::SheetText, pass.kept(), kept_bytes};
    return pass.finish();
}

} // namespace

namespace {

std::optional<OfficialSheet> read_first_sheet(const ide_workbook::Workbook& wb, bool npc_list,
                                              std::size_t kept_bytes,
                                              std::optional<ide_workbook::PastBound>& past) {
    using ide_workbook::PastBound;
    OfficialPass pass(npc_list, kept_bytes);
    // Row 0 is kept too, within the budget: it decides the columns of a sheet out of order.
    std::vector<HeadCell> row0;
    bool any = false, ordered = true;
    std::uint32_t row = 0, col = 0;
    const auto read = wb.each_cell(0, [&](const ide_workbook::StoredCell& c) {
        if (std::holds_alternative<ide_workbook::Empty>(c.value)) return true;
        if (c.row == 0) {
            row0.push_back(head_cell(c));
            if (const std::size_t held = row0.size() * 2 * sizeof(HeadCell); held > kept_bytes) {
                past = PastBound{PastBound::What::SheetText, held, kept_bytes};
                return false;
            }
        }
        if (!ordered) return true;
        if (std::exchange(any, true) && (c.row < row || (c.row == row && c.col <= col)))
            ordered = false;
        row = c.row;
        col = c.col;
        if (!ordered) return true;
        if (c.row == 0) {
            pass.head(c.col, row0.back().star, row0.back().key_name);
            return true;
        }
        return pass.cell(c.row, c.col, !cfg::text_empty(c.value),
                         [&] { return cfg::cell_text(c.value); });
    });
    if (!read) past = ide_workbook::past_bound(read.error());
    if (pass.over()) past = PastBound{PastBound::What::SheetText, pass.kept(), kept_bytes};
    if (!read || !*read) return std::nullopt;
    if (!ordered) return read_unordered(wb, std::move(row0), npc_list, kept_bytes, past);
    return pass.finish();
}

} // namespace

std::optional<OfficialSheet> first_sheet(const fs::path& path, bool npc_list,
                                         std::size_t kept_bytes) {
    auto wb = ide_workbook::Workbook::open(path);
    if (!wb) {
        if (const auto past = ide_workbook::past_bound(wb.error()))
            ide_kiv_api::whole_file::report_left_out({path, past->bytes, past->bound});
        return std::nullopt;
    }
    if (wb->sheet_names().empty()) return std::nullopt;
    std::optional<ide_workbook::PastBound> past;
    auto sheet = read_first_sheet(*wb, npc_list, kept_bytes, past);
    // Left out for a bound rather than for what it holds: said once in the log.
    if (!sheet && past) cfg::say_left_out(path, wb->sheet_names()[0], *past);
    return sheet;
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
        const auto& sheet = official(*book).sheet;
        if (!sheet) continue;
        const auto mirror_keys = lua_mirror_keys(*text);
        if (!mirror_keys) continue;
        std::vector<std::string> missing;
        for (const std::string& k : sheet->keys)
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
        const auto& sheet = official(*book).sheet;
        if (!sheet || sheet->blank == 0) continue;
        const std::uint64_t blank = sheet->blank;
        const std::uint32_t first = sheet->first_blank;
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
    const auto& sheet = official(*list).sheet;
    if (!sheet || !sheet->npc) return std::nullopt;
    return NpcList{list->rel, sheet->npc->rows, sheet->npc->has_empty_rows};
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
