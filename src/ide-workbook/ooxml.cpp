#include "ide-workbook/ooxml.hpp"

#include <algorithm>
#include <charconv>

#include "ide-core/unicode.hpp"
#include "ide-workbook/reader.hpp"
#include "ide-workbook/xml.hpp"

namespace ide_workbook::detail {

namespace {

class RelsHandler : public xml::Handler {
public:
    RelsHandler(std::string_view dir, std::vector<Relationship>& out) : dir_(dir), out_(out) {}
    void start(xml::Name name, const xml::Attrs& attrs) override {
        if (name.local != "Relationship") return;
        Relationship r;
        r.id = attrs.get("Id").value_or("");
        r.type = attrs.get("Type").value_or("");
        if (attrs.get("TargetMode").value_or("") != "External")
            r.target = resolve_part(dir_, attrs.get("Target").value_or(""));
        out_.push_back(std::move(r));
    }
    void end(xml::Name) override {}

private:
    std::string_view dir_;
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
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string_view part_dir(std::string_view part) {
    const auto slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : part.substr(0, slash);
}

ide_core::Result<std::vector<Relationship>>
read_relationships(const Zip& zip, std::string_view part, std::string_view format) {
    const std::string_view dir = part_dir(part);
    const std::string_view name = dir.empty() ? part : part.substr(dir.size() + 1);
    const std::string rels_part = dir.empty() ? fmt::format("_rels/{}.rels", name)
                                              : fmt::format("{}/_rels/{}.rels", dir, name);
    std::vector<Relationship> out;
    if (!zip.contains(rels_part)) return out;
    auto text = zip.read(rels_part);
    if (!text) return std::unexpected(text.error());
    RelsHandler handler(dir, out);
    if (auto st = xml::parse(*text, handler, format); !st) return std::unexpected(st.error());
    return out;
}

std::string target_of_kind(const std::vector<Relationship>& rels, std::string_view kind) {
    for (const auto& r : rels) {
        const std::string_view type = r.type;
        if (type.size() > kind.size() && type.ends_with(kind) &&
            type[type.size() - kind.size() - 1] == '/')
            return r.target;
    }
    return {};
}

ide_core::Result<std::string> main_part(const Zip& zip, std::string_view fallback,
                                        std::string_view format) {
    auto rels = read_relationships(zip, "", format);
    if (!rels) return std::unexpected(rels.error());
    std::string part = target_of_kind(*rels, "officeDocument");
    if (part.empty() || !zip.contains(part)) part = std::string(fallback);
    if (!zip.contains(part)) return fail(format, "no workbook part in the package");
    return part;
}

ide_core::Status Package::open(std::string file, std::string_view fallback,
                               std::string_view format) {
    bytes_ = std::move(file);
    format_ = std::string(format);
    auto z = Zip::open(bytes_, format);
    if (!z) return std::unexpected(z.error());
    zip = std::move(*z);
    auto m = main_part(zip, fallback, format);
    if (!m) return std::unexpected(m.error());
    main = std::move(*m);
    auto rels = read_relationships(zip, main, format);
    if (!rels) return std::unexpected(rels.error());
    rels_ = std::move(*rels);
    // A sheet names its relationship by id; of ids given twice the last counts.
    for (std::size_t i = 0; i < rels_.size(); ++i)
        rel_index_.insert_or_assign(rels_[i].id, i);
    return {};
}

ide_core::Status Package::add_sheet(std::string name, std::string_view rel_id) {
    if (names.size() >= MAX_SHEETS) return fail(format_, "too many sheets");
    std::string part;
    if (auto it = rel_index_.find(std::string(rel_id)); it != rel_index_.end())
        part = rels_[it->second].target;
    // Known by the entry it names, whatever its letter case: sheets naming one entry in
    // several spellings share one source, and their part is read once.
    if (const std::string* stored = zip.find(part)) part = *stored;
    names.push_back(std::move(name));
    parts_.push_back(std::move(part));
    return {};
}

ide_core::Result<std::optional<std::string>> Package::related(std::string_view kind,
                                                              std::string_view fallback) const {
    std::string part = target_of_kind(rels_, kind);
    if (part.empty()) part = resolve_part(part_dir(main), fallback);
    if (!zip.contains(part)) return std::nullopt;
    auto data = zip.read(part);
    if (!data) return std::unexpected(data.error());
    return std::move(*data);
}

ide_core::Result<std::string_view> Package::sheet_part(std::size_t index) const {
    if (parts_.at(index).empty()) return fail(format_, "sheet {} has no part", names[index]);
    return std::string_view(parts_[index]);
}

std::uint64_t Package::inflated_bytes() const {
    std::vector<std::string_view> parts(parts_.begin(), parts_.end());
    std::ranges::sort(parts);
    const auto [first, last] = std::ranges::unique(parts);
    parts.erase(first, last);
    std::uint64_t total = shared.part_bytes;
    for (const std::string_view part : parts)
        total += zip.size(part);
    return total;
}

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
