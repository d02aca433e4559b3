/*
 * Finds the parts of a zipped OOXML workbook by following its relationship files, and works out
 * how much text and memory those parts may take. Package::open must come first: it opens the
 * archive and settles the main part. add_sheets then reads that part's relationships into rels_
 * and turns each listed sheet into a name and a part under one shared index. The lookups and size
 * sums after that rest on those lists, and the sums that use shared.part_bytes count it as it
 * stands at the call. Part names pass between the steps as plain strings, an empty one meaning
 * that there is no part.
 */
#include "ide-workbook/ooxml.hpp"

#include <algorithm>
#include <charconv>

#include "ide-core/unicode.hpp"
#include "ide-workbook/reader.hpp"
#include "ide-workbook/xml.hpp"

namespace ide_workbook::detail {

namespace {

// "/<kind>" ends `type`.
bool of_kind(std::string_view type, std::string_view kind) {
    // The strict > leaves a character before the kind for the slash test, so a type ending in
    // "/styles" matches "styles", but "/mystyles" or a bare "styles" does not.
    return type.size() > kind.size() && type.ends_with(kind) &&
           type[type.size() - kind.size() - 1] == '/';
}

// Keeps the relationships whose id is wanted, plus the first one met of each wanted kind. The
// directory, the wanted set and the output list are only referred to, so they must outlive the
// parse.
class RelsHandler : public xml::Handler {
public:
    RelsHandler(std::string_view dir, const WantedRelationships& wanted,
                std::vector<Relationship>& out)
        : dir_(dir), wanted_(wanted), kinds_found_(wanted.kinds.size()), out_(out) {}
    void start(xml::Name name, const xml::Attrs& attrs) override {
        if (name.local != "Relationship") return;
        const std::string_view id = attrs.get("Id").value_or("");
        const std::string_view type = attrs.get("Type").value_or("");
        bool keep = wanted_.ids.contains(id);
        for (std::size_t k = 0; k < wanted_.kinds.size(); ++k) {
            // A kind is spent on its first match; a later relationship of that kind stays only if
            // its id is wanted.
            if (!kinds_found_[k] && of_kind(type, wanted_.kinds[k])) keep = kinds_found_[k] = true;
        }
        if (!keep) return;
        Relationship r;
        r.id = id;
        r.type = type;
        // An external target is not a part of the package, so the target stays empty and callers
        // treat it as no part.
        if (attrs.get("TargetMode").value_or("") != "External")
            r.target = resolve_part(dir_, attrs.get("Target").value_or(""));
        out_.push_back(std::move(r));
    }
    void end(xml::Name) override {}

private:
    std::string_view dir_;
    const WantedRelationships& wanted_;
    std::vector<bool> kinds_found_;
    std::vector<Relationship>& out_;
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of an escape at `at` ("_x" + four hex digits + "_"), or -1.
int escape_at(std::string_view s, std::size_t at) {
    // `at` must not exceed the size, or the unsigned subtraction wraps and the reads run past the
    // end.
    if (s.size() - at < 7 || s[at] != '_' || s[at + 1] != 'x' || s[at + 6] != '_') return -1;
    int v = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int d = hex_digit(s[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

} // namespace

std::optional<std::uint32_t> parse_u32(std::string_view s) {
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole string must be digits: "", "-1", "12a" and "4294967296" all give nullopt.
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string_view part_dir(std::string_view part) {
    const auto slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : part.substr(0, slash);
}

ide_core::Status within_part_bound(std::string_view part, std::uint64_t bytes,
                                   std::uint64_t bound) {
    if (bytes <= bound) return {};
    return ide_core::fail(ide_core::ErrorKind::InvalidInput, part_too_large(part, bytes, bound));
}

ide_core::Result<std::vector<Relationship>>
read_relationships(const Zip& zip, std::string_view part, const WantedRelationships& wanted,
                   std::string_view format, std::uint64_t bound) {
    const std::string_view dir = part_dir(part);
    const std::string_view name = dir.empty() ? part : part.substr(dir.size() + 1);
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and the empty part, meaning the
    // package itself, gives "_rels/.rels".
    const std::string rels_part = dir.empty() ? fmt::format("_rels/{}.rels", name)
                                              : fmt::format("{}/_rels/{}.rels", dir, name);
    std::vector<Relationship> out;
    const std::string* stored = zip.find(rels_part);
    // A part without a relationship file simply has no relationships; that is not an error.
    if (!stored) return out;
    if (auto st = within_part_bound(*stored, zip.size(*stored), bound); !st)
        return std::unexpected(st.error());
    RelsHandler handler(dir, wanted, out);
    if (auto st = xml::parse_entry(zip, *stored, handler, format, bound); !st)
        return std::unexpected(st.error());
    return out;
}

std::string target_of_kind(const std::vector<Relationship>& rels, std::string_view kind) {
    for (const auto& r : rels)
        if (of_kind(r.type, kind)) return r.target;
    return {};
}

ide_core::Result<std::string> main_part(const Zip& zip, std::string_view fallback,
                                        std::string_view format, std::uint64_t bound) {
    auto rels = read_relationships(zip, "", {{}, {"officeDocument"}}, format, bound);
    if (!rels) return std::unexpected(rels.error());
    std::string part = target_of_kind(*rels, "officeDocument");
    // The fallback serves when the relationship is absent, external or names an entry the archive
    // lacks.
    if (part.empty() || !zip.contains(part)) part = std::string(fallback);
    if (!zip.contains(part)) return fail(format, "no workbook part in the package");
    return part;
}

ide_core::Status Package::open(std::string file, std::string_view fallback, std::string_view format,
                               const ReadLimits& limits) {
    // Moved into the member before opening, since the archive reads from these bytes for as long
    // as the package is used.
    bytes_ = std::move(file);
    format_ = std::string(format);
    part_bytes_ = limits.part_bytes;
    auto z = Zip::open(bytes_, format);
    if (!z) return std::unexpected(z.error());
    zip = std::move(*z);
    auto m = main_part(zip, fallback, format, part_bytes_);
    if (!m) return std::unexpected(m.error());
    main = std::move(*m);
    return {};
}

ide_core::Status Package::add_sheets(std::vector<Listed> sheets) {
    if (sheets.size() > MAX_SHEETS) return fail(format_, "too many sheets");
    WantedRelationships wanted{{}, {"sharedStrings", "styles"}};
    for (const Listed& sheet : sheets)
        wanted.ids.insert(sheet.rel_id);
    auto rels = read_relationships(zip, main, wanted, format_, part_bytes_);
    if (!rels) return std::unexpected(rels.error());
    rels_ = std::move(*rels);
    // A sheet names its relationship by id; of ids given twice the last counts.
    std::unordered_map<std::string_view, std::size_t> by_id;
    // The keys are views into rels_, which must not change while this map is in use.
    for (std::size_t i = 0; i < rels_.size(); ++i)
        by_id.insert_or_assign(rels_[i].id, i);
    names.reserve(sheets.size());
    parts_.reserve(sheets.size());
    for (Listed& sheet : sheets) {
        // Stays empty when the id is unknown or the target external. The sheet is still listed, so
        // names and parts_ keep the same indexes, and sheet_part reports the failure when it is
        // asked for.
        std::string part;
        if (auto it = by_id.find(sheet.rel_id); it != by_id.end()) part = rels_[it->second].target;
        // Known by the entry it names, whatever its letter case: sheets naming one entry in
        // several spellings share one source, and their part is read once.
        if (const std::string* stored = zip.find(part)) part = *stored;
        names.push_back(std::move(sheet.name));
        parts_.push_back(std::move(part));
    }
    return {};
}

std::optional<std::string> Package::related(std::string_view kind,
                                            std::string_view fallback) const {
    std::string part = target_of_kind(rels_, kind);
    // The fallback is relative to the main part's directory, as relationship targets are.
    if (part.empty()) part = resolve_part(part_dir(main), fallback);
    if (!zip.contains(part)) return std::nullopt;
    return part;
}

ide_core::Result<std::string> Package::read_small(std::string_view part) const {
    if (auto st = within_part_bound(part, zip.size(part), part_bytes_); !st)
        return std::unexpected(st.error());
    return zip.read(part);
}

ide_core::Status Package::parse(std::string_view part, xml::Handler& handler, bool whole) const {
    if (whole) {
        if (auto st = within_part_bound(part, zip.size(part), part_bytes_); !st) return st;
    }
    return xml::parse_entry(zip, part, handler, format_, part_bytes_);
}

ide_core::Result<std::string_view> Package::sheet_part(std::size_t index) const {
    // at() throws on an index past the end; names has the same length, so indexing it afterwards
    // is in range.
    if (parts_.at(index).empty()) return fail(format_, "sheet {} has no part", names[index]);
    return std::string_view(parts_[index]);
}

std::uint64_t Package::held() const {
    std::uint64_t bytes = shared.styles.held();
    for (const std::string& s : names)
        bytes += sizeof(std::string) + s.size();
    for (const std::string& s : parts_)
        bytes += sizeof(std::string) + s.size();
    for (const Relationship& r : rels_)
        bytes += sizeof(Relationship) + r.id.size() + r.type.size() + r.target.size();
    return bytes;
}

std::uint64_t Package::inflated_bytes() const {
    std::vector<std::string_view> parts(parts_.begin(), parts_.end());
    // Sorting brings equal names together so that unique can drop them; a part shared by several
    // sheets counts once.
    std::ranges::sort(parts);
    const auto [first, last] = std::ranges::unique(parts);
    parts.erase(first, last);
    std::uint64_t total = shared.part_bytes;
    for (const std::string_view part : parts)
        total += zip.size(part);
    return total;
}

std::uint64_t Package::strings_budget(const ReadLimits& limits, std::string_view part) const {
    const std::uint64_t sheet = sheet_limits(limits, std::nullopt).sheet_text;
    const std::uint64_t per_stored = limits.strings_per_stored_byte;
    const std::uint64_t stored = zip.stored_size(part);
    // The division tests for overflow before the product is formed. With no factor set, or a
    // product too big for 64 bits, the sheet budget alone applies.
    if (per_stored == 0 || stored > UINT64_MAX / per_stored) return sheet;
    // The product is raised to at least limits.sheet_text, then capped by the sheet budget: 50
    // stored bytes at 100 each ask for 5000, but a sheet budget of 2000 wins.
    return std::min(sheet, std::max<std::uint64_t>(limits.sheet_text, per_stored * stored));
}

ide_core::Status Shared::within_strings_budget(std::string_view format) const {
    if (!strings_past) return {};
    // Whatever the strings were cut at, their part is the size they were left off for.
    return fail(format, "{}",
                past_strings_budget(*strings_past, std::max(part_bytes, *strings_past + 1)));
}

ReadLimits Package::sheet_limits(const ReadLimits& limits,
                                 std::optional<std::string_view> part) const {
    std::uint64_t bytes = 0;
    if (part) {
        bytes = zip.size(*part);
    } else {
        // With no part given, the largest sheet sets the budget, so it suits whichever sheet is
        // read.
        for (const std::string& p : parts_)
            bytes = std::max(bytes, zip.size(p));
    }
    ReadLimits out = limits;
    out.sheet_text = grown_budget(limits.sheet_text, limits, bytes + shared.part_bytes);
    return out;
}

// Decodes in one pass and never rescans its output, so "_x005F_x000D_" becomes the literal text
// "_x000D_" and not a carriage return.
std::string unescape_ooxml(std::string text) {
    auto first = text.find("_x");
    if (first == std::string::npos) return text;
    std::string out(text, 0, first);
    for (std::size_t i = first; i < text.size();) {
        const int unit = escape_at(text, i);
        if (unit < 0) {
            out += text[i++];
            continue;
        }
        i += 7;
        char32_t c = static_cast<char32_t>(unit);
        // A high surrogate joins a low one only if that escape follows directly: "_xD83D__xDE00_"
        // gives 0x10000 + 0xF400 + 0x200 = 0x1F600. Otherwise the unit is converted alone and the
        // next escape is left for the following turn.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = i < text.size() ? escape_at(text, i) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                    (static_cast<char32_t>(low) - 0xDC00);
                i += 7;
            }
        }
        out += ide_core::unicode::from_u32(std::u32string_view(&c, 1));
    }
    return out;
}

} // namespace ide_workbook::detail
