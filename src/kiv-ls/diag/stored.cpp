/*
 * Packs the findings of one file into compressed bytes and restores them. `store_file` writes a
 * count and then each finding through Writer, and keeps the gzipped result with its unpacked size;
 * `restore_file` unpacks it and reads the fields back through Reader in the same order. Nothing in
 * the bytes names a field, so each write function and its read counterpart must change together.
 * Rules and edit kinds are written as places in the registry and in `FixEdit`, so the bytes have
 * meaning only with the same tables.
 */
#include "kiv-ls/diag/stored.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "ide-core/gzip.hpp"
#include "ide-kiv-rules/registry.hpp"

namespace kiv_ls::diag {

namespace {

using ide_kiv_rules::Finding;
using ide_kiv_rules::FixEdit;
using ide_kiv_rules::QuickFix;

// Fast: every full check deflates every file's findings, and their repeats are near each other.
constexpr int LEVEL = 1;

// A position's index here is its bit in the written mask, and the values follow in this order. A
// finding with only line and col has the mask 1 + 2 = 3.
constexpr std::optional<std::uint32_t> Finding::*POSITIONS[] = {
    &Finding::line, &Finding::col, &Finding::end_line, &Finding::end_col};

// The written rule of a registry id is its row + 1; 0 is followed by an id of its own.
constexpr std::uint64_t OWNED = 0;

// The registry's row of each rule id, built on first use; the ids have static storage.
const std::unordered_map<std::string_view, std::uint16_t>& registry_rows() {
    // The first row wins if an id occurs twice. Rows are held in 16 bits, enough for a table of
    // 65,536.
    static const auto rows = [] {
        std::unordered_map<std::string_view, std::uint16_t> m;
        const auto table = ide_kiv_rules::registry::rules();
        for (std::size_t i = 0; i < table.size(); ++i)
            m.try_emplace(table[i].id, static_cast<std::uint16_t>(i));
        return m;
    }();
    return rows;
}

// Numbers as 7-bit groups, low first; texts as their length and bytes.
class Writer {
public:
    // 300 is written as 0xAC 0x02: the low group 0x2C with the high bit set for more to come, then
    // 300 >> 7 = 2. Numbers up to 127 take one byte.
    void number(std::uint64_t n) {
        for (; n >= 0x80; n >>= 7)
            out_ += static_cast<char>((n & 0x7f) | 0x80);
        out_ += static_cast<char>(n);
    }
    void text(std::string_view s) {
        number(s.size());
        out_ += s;
    }
    // Moves the buffer out, so this is the last call on a writer.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

[[noreturn]] void damaged() {
    throw std::logic_error("kept findings do not read back");
}

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}

    // `max` is the largest value the caller can use. Anything above it counts as damage, which
    // keeps the casts and table indexes built on the result in range.
    std::uint64_t number(std::uint64_t max = std::numeric_limits<std::uint32_t>::max()) {
        std::uint64_t n = 0;
        for (int shift = 0;; shift += 7) {
            // The tenth group has shift 63; an eleventh would shift a 64-bit value by 70, which is
            // undefined.
            if (in_.empty() || shift > 63) damaged();
            const auto b = static_cast<std::uint8_t>(in_.front());
            in_.remove_prefix(1);
            n |= std::uint64_t{b & 0x7fu} << shift;
            if (!(b & 0x80)) break;
        }
        if (n > max) damaged();
        return n;
    }
    std::uint32_t u32() { return static_cast<std::uint32_t>(number()); }
    // How many items follow: each takes a byte at least.
    std::size_t count() { return number(in_.size()); }
    std::string text() {
        const std::size_t n = number(in_.size());
        std::string s(in_.substr(0, n));
        in_.remove_prefix(n);
        return s;
    }
    bool done() const { return in_.empty(); }

private:
    std::string_view in_;
};

// Each edit kind's fields, written and read back. A written edit opens with its kind's place
// in `FixEdit`; a kind without both of these does not compile, so none is ever written as
// another.
void write_edit(Writer& w, const ide_kiv_rules::Replace& e) {
    w.text(e.text);
    for (std::uint32_t at : {e.line, e.col, e.end_line, e.end_col})
        w.number(at);
}
// The kind's number, written by `write_fix`, says everything about this edit.
void write_edit(Writer&, const ide_kiv_rules::StripBom&) {}

// The tag argument picks the overload, as a return type cannot. The fields are read in separate
// statements because their order must be that of `write_edit`.
ide_kiv_rules::Replace read_edit(Reader& r, std::type_identity<ide_kiv_rules::Replace>) {
    ide_kiv_rules::Replace e;
    e.text = r.text();
    e.line = r.u32();
    e.col = r.u32();
    e.end_line = r.u32();
    e.end_col = r.u32();
    return e;
}
ide_kiv_rules::StripBom read_edit(Reader&, std::type_identity<ide_kiv_rules::StripBom>) {
    return {};
}

// Turns a kind known at run time into a type: READ holds one reader for each alternative, in the
// variant's order. `kind` indexes it unchecked, so the caller has to bound it, as `read_fix` does
// with KINDS - 1.
template <std::size_t... Kind>
FixEdit read_edit_of(Reader& r, std::size_t kind, std::index_sequence<Kind...>) {
    using Read = FixEdit (*)(Reader&);
    static constexpr Read READ[] = {[](Reader& in) {
        return FixEdit(
            std::in_place_index<Kind>,
            read_edit(in, std::type_identity<std::variant_alternative_t<Kind, FixEdit>>{}));
    }...};
    return READ[kind](r);
}

void write_fix(Writer& w, const QuickFix& fix) {
    w.text(fix.title);
    w.number(fix.edits.size());
    for (const FixEdit& edit : fix.edits) {
        w.number(edit.index());
        std::visit([&](const auto& e) { write_edit(w, e); }, edit);
    }
}

QuickFix read_fix(Reader& r) {
    constexpr std::size_t KINDS = std::variant_size_v<FixEdit>;
    QuickFix fix;
    fix.title = r.text();
    const std::size_t n = r.count();
    fix.edits.reserve(n);
    // The kind is read as an argument, so before `read_edit_of` reads the fields behind it.
    while (fix.edits.size() < n)
        fix.edits.push_back(
            read_edit_of(r, r.number(KINDS - 1), std::make_index_sequence<KINDS>{}));
    return fix;
}

// The path in `file` is not written; `read_finding` gets it from its caller.
void write_finding(Writer& w, const Finding& f) {
    const auto& rows = registry_rows();
    if (auto it = rows.find(f.rule); it != rows.end()) {
        w.number(it->second + std::uint64_t{1});
    } else {
        w.number(OWNED);
        w.text(f.rule);
    }
    w.text(f.message);
    w.text(f.hint);
    w.number(static_cast<std::uint8_t>(f.level));
    // Bit i: position i is present, and follows.
    std::uint8_t present = 0;
    for (std::size_t i = 0; i < std::size(POSITIONS); ++i)
        if (f.*POSITIONS[i]) present |= static_cast<std::uint8_t>(1u << i);
    w.number(present);
    for (auto position : POSITIONS)
        if (const auto& v = f.*position) w.number(*v);
    w.number(f.fixes.size());
    for (const QuickFix& fix : f.fixes)
        write_fix(w, fix);
}

Finding read_finding(Reader& r, const std::string& rel) {
    Finding f;
    f.file = rel;
    const auto rules = ide_kiv_rules::registry::rules();
    // A written row is at most the table's size, so `row - 1` is a valid index once 0 has been
    // taken as OWNED.
    if (const std::uint64_t row = r.number(rules.size()); row == OWNED)
        f.rule = r.text();
    else
        f.rule = std::string(rules[row - 1].id);
    f.message = r.text();
    f.hint = r.text();
    // Error is taken as the highest level; one numbered above it would be refused here.
    f.level = static_cast<ide_kiv_rules::Level>(
        r.number(static_cast<std::uint8_t>(ide_kiv_rules::Level::Error)));
    const auto present = r.number((1u << std::size(POSITIONS)) - 1);
    // A position whose bit is clear has no bytes to read and stays as the new finding has it.
    for (std::size_t i = 0; i < std::size(POSITIONS); ++i)
        if (present & (1u << i)) f.*POSITIONS[i] = r.u32();
    f.fixes.resize(r.count());
    for (QuickFix& fix : f.fixes)
        fix = read_fix(r);
    return f;
}

} // namespace

StoredFile store_file(std::span<const Finding> found) {
    StoredFile kept;
    // Nothing is packed for a file without findings, and `restore_file` answers an empty store
    // with an empty list.
    if (found.empty()) return kept;
    Writer w;
    w.number(found.size());
    for (const Finding& f : found)
        write_finding(w, f);
    const std::string written = w.take();
    // The size before packing, which `restore_file` hands to gunzip and compares with what comes
    // out.
    kept.size_ = written.size();
    kept.packed_ = ide_core::gzip(written, LEVEL);
    return kept;
}

std::vector<Finding> restore_file(const StoredFile& kept, const std::string& rel) {
    if (kept.empty()) return {};
    auto written = ide_core::gunzip(
        std::span(reinterpret_cast<const std::uint8_t*>(kept.packed_.data()), kept.packed_.size()),
        kept.size_);
    if (!written || written->size() != kept.size_) damaged();
    Reader r(*written);
    // The count cannot exceed the number of bytes, which bounds this allocation before any finding
    // is read.
    std::vector<Finding> found(r.count());
    for (Finding& f : found)
        f = read_finding(r, rel);
    // Bytes left over mean that the reader took other fields than the writer wrote.
    if (!r.done()) damaged();
    return found;
}

} // namespace kiv_ls::diag
