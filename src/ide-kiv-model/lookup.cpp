// What a reference into an official table means: the row behind a name or id, where it
// is defined, which rows complete a typed prefix, and the rows a symbol search finds.

#include <algorithm>

#include "ide-core/unicode.hpp"
#include "ide-kiv-model/model.hpp"

namespace ide_kiv_model {

using official::NameTable;
using official::RefTable;

namespace {

// The enum value may come from a cast, so it is checked against the six tables (0 to 5) first.
// Anything above gives null, which callers turn into an empty answer.
const NameTable* table_of(const official::OfficialNames& o, RefTable t) {
    if (static_cast<std::uint8_t>(t) > 5) return nullptr;
    return o.table(t);
}

// `lines` runs parallel to `rows`: each entry pairs an index into `files` with a line number. If
// either index is out of range, the file is unknown.
std::optional<std::string> row_file(const NameTable& t, std::size_t row) {
    if (row >= t.lines.size()) return std::nullopt;
    auto file = t.lines[row].first;
    if (file >= t.files.size()) return std::nullopt;
    return t.files[file];
}

Range row_range(const NameTable& t, std::size_t row) {
    std::uint32_t line = row < t.lines.size() ? t.lines[row].second : 0;
    return {{line, 0}, {line, 0}};
}

} // namespace

std::optional<RefInfo> KivModel::ref_info(RefTable table, std::string_view text) const {
    const auto* t = table_of(official, table);
    if (!t) return std::nullopt;
    RefInfo out;
    out.table = table;
    out.label = official::ref_table_label(table);
    // The item table counts as loaded only once two files have gone into it; the other tables need
    // just their own flag.
    out.loaded = t->loaded && (table != RefTable::Item || t->file_count >= 2);
    out.known = t->has(text);
    const std::string key(text);
    // A name wins over an id here, the reverse of `ref_location`. With rows {"2","3"} and
    // {"刀","2"}, the text "2" gets the name "2" from the first row, not "刀".
    if (t->names.contains(key)) {
        for (const auto& [name, id] : t->rows) {
            if (name == key) {
                out.name = name;
                break;
            }
        }
    } else {
        for (const auto& [name, id] : t->rows) {
            if (id == key) {
                out.name = name;
                break;
            }
        }
    }
    // A text that is itself an id is returned as the id, even when the name above came from
    // another row. Otherwise the first row with that name supplies it, and an empty id there
    // leaves `out.id` unset.
    if (t->ids.contains(key)) {
        out.id = key;
    } else if (out.name) {
        for (const auto& [name, id] : t->rows) {
            if (name == *out.name) {
                if (!id.empty()) out.id = id;
                break;
            }
        }
    }
    return out;
}

std::optional<Location> KivModel::ref_location(RefTable table, std::string_view text) const {
    const auto* t = table_of(official, table);
    if (!t) return std::nullopt;
    auto by = [&](auto field) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < t->rows.size(); ++i) {
            if (field(t->rows[i]) == text) return i;
        }
        return std::nullopt;
    };
    // Ids are tried over the whole table before names. The lambdas spell out a reference return
    // type, since plain `auto` would copy a string per row.
    auto row = by([](const auto& r) -> const std::string& { return r.second; });
    if (!row) row = by([](const auto& r) -> const std::string& { return r.first; });
    if (!row) return std::nullopt;
    auto file = row_file(*t, *row);
    if (!file) return std::nullopt;
    return Location{*file, row_range(*t, *row)};
}

std::vector<RefCandidate> KivModel::ref_candidates(RefTable table, std::string_view prefix,
                                                   std::size_t limit) const {
    std::vector<RefCandidate> out;
    const auto* t = table_of(official, table);
    if (!t) return out;
    for (const auto& [name, id] : t->rows) {
        // Tested before adding, so a limit of 0 gives nothing. Matches keep table order and are
        // case-sensitive; an empty prefix matches each row.
        if (out.size() >= limit) break;
        if (name.starts_with(prefix) || id.starts_with(prefix)) out.push_back({name, id});
    }
    return out;
}

std::vector<OfficialRow> KivModel::official_rows(std::string_view query, std::size_t limit) const {
    const std::string q = ide_core::unicode::lower_full(ide_core::unicode::trim_white_space(query));
    // These are views into `q`, which must stay unchanged while they are used.
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < q.size();) {
        auto sc = ide_core::unicode::decode_at(q, i);
        if (ide_core::unicode::is_white_space(sc.value)) {
            i += sc.size;
            continue;
        }
        std::size_t start = i;
        while (i < q.size()) {
            auto c = ide_core::unicode::decode_at(q, i);
            if (ide_core::unicode::is_white_space(c.value)) break;
            i += c.size;
        }
        words.push_back(std::string_view(q).substr(start, i - start));
    }
    if (words.empty()) return {};
    struct Ranked {
        int rank;
        std::size_t chars;
        OfficialRow row;
    };
    std::vector<Ranked> found;
    for (auto table : {RefTable::Item, RefTable::Monster, RefTable::Skill, RefTable::Buff,
                       RefTable::Map, RefTable::Npc}) {
        const auto& t = *official.table(table);
        for (std::size_t i = 0; i < t.rows.size(); ++i) {
            const auto& [name, id] = t.rows[i];
            auto lname = ide_core::unicode::lower_full(name);
            int rank;
            // Rank 0 is the whole name or id, 1 the start of the name, 2 every word somewhere in
            // the name in any order. An id matches only in full: "12" finds id 12, but "1" does
            // not find id 10.
            if (lname == q || ide_core::unicode::lower_full(id) == q) {
                rank = 0;
            } else if (lname.starts_with(q)) {
                rank = 1;
            } else if (std::all_of(words.begin(), words.end(), [&](std::string_view w) {
                           return lname.find(w) != std::string::npos;
                       })) {
                rank = 2;
            } else {
                continue;
            }
            // Length is counted in characters, not bytes, so "金币" weighs 2 and not 6 when names
            // are compared.
            found.push_back({rank, ide_core::unicode::scalar_count(name),
                             OfficialRow{name, id, row_file(t, i), row_range(t, i), table}});
        }
    }
    // Within a rank shorter names come first; ties keep table order, then row order. The limit is
    // applied only after sorting, so it keeps the best matches and not the first found.
    std::stable_sort(found.begin(), found.end(), [](const Ranked& a, const Ranked& b) {
        return std::pair(a.rank, a.chars) < std::pair(b.rank, b.chars);
    });
    std::vector<OfficialRow> out;
    for (auto& f : found) {
        if (out.size() >= limit) break;
        out.push_back(std::move(f.row));
    }
    return out;
}

} // namespace ide_kiv_model
