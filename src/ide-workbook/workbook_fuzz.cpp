// Mutation fuzz driver for the workbook readers (not a test; see README). Each round takes a
// seed workbook, mutates it (zip packages: one part's bytes, then re-packed stored; otherwise
// the raw bytes), opens it and reads every sheet, as a range and streamed, under a lowered
// text budget: a sheet handing on or holding more text than that aborts. The input of the round in
// progress is kept in <out>/current, so after a sanitizer report it is the crasher. xlsx sheets are
// read both through the quick sheet scanner and through expat alone, and every XML part as shared
// strings through the quick strings scanner and through expat alone; a difference in cells,
// strings, charges or error text aborts with the input kept as <out>/mismatch.xlsx.
//
//   ide-workbook-fuzz FORMAT SEED... [--rounds N] [--seed S] [--out DIR]
//   FORMAT: xls, xlsx, xlsb or ods
//
// Built with KIV_LIBFUZZER it is the libFuzzer target fuzz-workbook instead (fuzz/): every
// input is opened in all four formats and compared between the two xlsx readers, and zip
// packages are mutated a part at a time as here, by libFuzzer's own mutator.

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ide-workbook/reader.hpp"
#include "ide-workbook/testkit/zip_writer.hpp"
#include "ide-workbook/workbook.hpp"
#include "ide-workbook/xlsx_strings.hpp"
#include "ide-workbook/zip.hpp"

namespace {

using ide_workbook::Format;

// The program's alone, as is mutate_input (libFuzzer reads and mutates for the target).
[[maybe_unused]] std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : rng_(seed) {}

    std::size_t below(std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }

    void mutate(std::string& s) {
        const std::size_t ops = 1 + below(4);
        for (std::size_t i = 0; i < ops; ++i)
            one(s);
    }

private:
    void one(std::string& s) {
        static const std::uint32_t INTERESTING[] = {0,       1,          0x7F,       0x80,
                                                    0xFF,    0x100,      0x7FFF,     0xFFFF,
                                                    0x10000, 0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
        static const char* const TOKENS[] = {"<",
                                             ">",
                                             "</c>",
                                             "<c r=\"XFD1048576\">",
                                             "<v>",
                                             "_x0041_",
                                             "_xD800_",
                                             "r=\"A0\"",
                                             " t=\"s\"",
                                             "<row>",
                                             "<is><t>",
                                             "table:number-columns-repeated=\"99999999\"",
                                             "&amp;",
                                             "\"",
                                             "1e308",
                                             "&#25915;",
                                             "&#x",
                                             "<f>",
                                             "</row>",
                                             "<sheetData>",
                                             "</sheetData>",
                                             " xml:space=\"preserve\"",
                                             " x14ac:dyDescent=\"1\"",
                                             "\r",
                                             "<!--",
                                             "]]>",
                                             "/>",
                                             "<v/>",
                                             "<is/>",
                                             " t=\"inlineStr\""};
        if (s.empty()) {
            s += static_cast<char>(below(256));
            return;
        }
        switch (below(8)) {
        case 0:
            s[below(s.size())] ^= static_cast<char>(1u << below(8));
            break;
        case 1:
            s[below(s.size())] = static_cast<char>(below(256));
            break;
        case 2: {
            const std::uint32_t v = INTERESTING[below(std::size(INTERESTING))];
            const std::size_t at = below(s.size());
            const std::size_t width = std::size_t{1} << below(3);
            for (std::size_t i = 0; i < width && at + i < s.size(); ++i)
                s[at + i] = static_cast<char>(v >> (8 * i));
            break;
        }
        case 3:
            s.erase(below(s.size()), 1 + below(std::min<std::size_t>(s.size(), 64)));
            break;
        case 4: {
            const std::size_t from = below(s.size());
            const std::string chunk = s.substr(from, 1 + below(64));
            s.insert(below(s.size()), chunk);
            break;
        }
        case 5:
            s.resize(below(s.size()));
            break;
        case 6:
            s.insert(below(s.size()), TOKENS[below(std::size(TOKENS))]);
            break;
        default: {
            const std::size_t a = below(s.size()), b = below(s.size());
            std::swap(s[a], s[b]);
            break;
        }
        }
    }

    std::mt19937_64 rng_;
};

// Mutates one part of a package and re-packs it; the raw bytes when it is no package.
[[maybe_unused]] std::string mutate_input(const std::string& seed, Mutator& m) {
    auto zip = ide_workbook::detail::Zip::open(seed, "fuzz");
    if (!zip || m.below(8) == 0) {
        std::string s = seed;
        m.mutate(s);
        return s;
    }
    std::vector<ide_workbook::testkit::ZipEntry> entries;
    for (const auto& name : zip->names()) {
        auto data = zip->read(name);
        entries.push_back({name, data ? *data : std::string(), false, std::nullopt});
    }
    if (!entries.empty()) m.mutate(entries[m.below(entries.size())].data);
    return ide_workbook::testkit::write_zip(entries);
}

// The sheet and workbook text budgets and the part bound, lowered so that small inputs reach
// them, and not grown with the inflated bytes, so that they bound what an input hands on.
constexpr std::size_t FUZZ_SHEET_TEXT = std::size_t{1} << 20;
constexpr std::size_t FUZZ_WORKBOOK_TEXT = std::size_t{4} << 20;
constexpr std::size_t FUZZ_PART = std::size_t{1} << 20;
constexpr ide_workbook::ReadLimits FUZZ_LIMITS{.sheet_text = FUZZ_SHEET_TEXT,
                                               .workbook_text = FUZZ_WORKBOOK_TEXT,
                                               .per_inflated_byte = 0,
                                               .part_bytes = FUZZ_PART};

// Aborts when a sheet's range holds, or its cells hand on, more text than the budget allows
// (plus the input's own size).
void check_text(std::size_t text, const std::string& bytes, std::string_view how) {
    if (text <= FUZZ_SHEET_TEXT + bytes.size()) return;
    fmt::print(stderr, "a sheet's {} {} bytes of text, past the budget of {}\n", how, text,
               FUZZ_SHEET_TEXT);
    std::abort();
}

// Aborts when the whole workbook's reading, its entries held from the open on counted as bytes,
// passes its budget by more than the one entry or cell that passed it (within the part bound)
// and the input's own size.
void check_workbook(std::uint64_t text, const std::string& bytes, std::string_view how) {
    if (text <= FUZZ_WORKBOOK_TEXT + FUZZ_PART + bytes.size()) return;
    fmt::print(stderr, "a workbook's {} {} bytes, past the budget of {}\n", how, text,
               FUZZ_WORKBOOK_TEXT);
    std::abort();
}

std::size_t exercise(const std::string& bytes, Format format) {
    auto wb = ide_workbook::Workbook::from_bytes(bytes, format, FUZZ_LIMITS);
    if (!wb) return 0;
    check_workbook(wb->charged(), bytes, "entries held");
    std::uint64_t total = wb->charged();
    std::size_t cells = 0;
    for (std::size_t i = 0; i < wb->sheet_names().size(); ++i) {
        std::size_t handed = 0;
        (void)wb->each_cell(i, [&](const ide_workbook::StoredCell& c) {
            handed += ide_workbook::detail::text_bytes(c.value);
            return true;
        });
        check_text(handed, bytes, "cells handed on");
        total += handed;
        auto range = wb->range(i);
        if (!range || range->empty()) continue;
        std::size_t held = 0;
        for (const auto& c : range->cells())
            held += ide_workbook::detail::text_bytes(c.value);
        check_text(held, bytes, "range held");
        total += held;
        check_workbook(total, bytes, "entries and text handed on or held");
        cells += range->cells().size();
        (void)range->at(range->last_row(), range->last_col());
    }
    return cells;
}

// Equal, NaN included (a cached value may be one).
bool same(const ide_workbook::Cell& a, const ide_workbook::Cell& b) {
    if (a.index() != b.index()) return false;
    if (const double* x = std::get_if<double>(&a))
        return std::bit_cast<std::uint64_t>(*x) ==
               std::bit_cast<std::uint64_t>(std::get<double>(b));
    if (const auto* x = std::get_if<ide_workbook::DateTime>(&a))
        return std::bit_cast<std::uint64_t>(x->serial) ==
               std::bit_cast<std::uint64_t>(std::get<ide_workbook::DateTime>(b).serial);
    return a == b;
}

// Each sheet's cells or error text, the xlsx sheets read one way; `streamed`: the cells
// handed on one by one, then put in order as a range does.
std::vector<std::string> xlsx_outcome(const std::string& bytes,
                                      ide_workbook::detail::SheetScan scan,
                                      std::vector<ide_workbook::Range>& ranges,
                                      bool streamed = false) {
    auto reader = ide_workbook::detail::open_xlsx(bytes, scan);
    if (!reader) return {reader.error().message};
    std::vector<std::string> errors;
    for (std::size_t i = 0; i < (*reader)->sheet_names().size(); ++i) {
        auto range = [&]() -> ide_core::Result<ide_workbook::Range> {
            if (!streamed) return (*reader)->range(i);
            std::vector<ide_workbook::StoredCell> cells;
            auto read = (*reader)->each_cell(i, [&](const ide_workbook::StoredCell& c) {
                cells.push_back(c);
                return true;
            });
            if (!read) return std::unexpected(read.error());
            return ide_workbook::Range(std::move(cells));
        }();
        errors.push_back(range ? std::string() : range.error().message);
        ranges.push_back(range ? std::move(*range) : ide_workbook::Range());
    }
    return errors;
}

bool same_ranges(const std::vector<ide_workbook::Range>& x,
                 const std::vector<ide_workbook::Range>& y) {
    bool equal = x.size() == y.size();
    for (std::size_t i = 0; equal && i < x.size(); ++i) {
        const auto a = x[i].cells(), b = y[i].cells();
        equal = a.size() == b.size();
        for (std::size_t k = 0; equal && k < a.size(); ++k)
            equal = a[k].row == b[k].row && a[k].col == b[k].col && same(a[k].value, b[k].value);
    }
    return equal;
}

// A zip entry read as a shared strings part one way, under the lowered limits: its strings, the
// bytes counted, whether they passed the budget and what stays charged; or its error.
std::string strings_outcome(const ide_workbook::detail::Zip& zip, std::string_view part,
                            ide_workbook::detail::SheetScan scan) {
    ide_workbook::detail::Budget workbook;
    workbook.set_bound(FUZZ_WORKBOOK_TEXT);
    auto read = ide_workbook::detail::read_shared_strings(zip, part, "xlsx", FUZZ_SHEET_TEXT,
                                                          workbook, FUZZ_PART, scan);
    if (!read) return fmt::format("{} (charged {})", read.error().message, workbook.charged());
    std::string out = fmt::format("{} {} {}", read->bytes, read->over_budget, workbook.charged());
    for (std::size_t i = 0; i < read->strings.size(); ++i) {
        out += '\0';
        out += read->strings[i];
    }
    return out;
}

// Every XML entry of a package read as shared strings by the quick scanner and by expat alone.
bool same_strings(const std::string& bytes) {
    using ide_workbook::detail::SheetScan;
    auto zip = ide_workbook::detail::Zip::open(bytes, "xlsx");
    if (!zip) return true;
    for (const auto& name : zip->names())
        if (name.ends_with(".xml") && strings_outcome(*zip, name, SheetScan::Quick) !=
                                          strings_outcome(*zip, name, SheetScan::Parser))
            return false;
    return true;
}

// A difference aborts; the input is kept in `out` when there is one (libFuzzer keeps its own).
void check_scanner(const std::string& bytes, const std::optional<std::filesystem::path>& out) {
    using ide_workbook::detail::SheetScan;
    std::vector<ide_workbook::Range> quick, parser, streamed;
    const auto quick_errors = xlsx_outcome(bytes, SheetScan::Quick, quick);
    const auto parser_errors = xlsx_outcome(bytes, SheetScan::Parser, parser);
    const auto streamed_errors = xlsx_outcome(bytes, SheetScan::Quick, streamed, true);
    if (quick_errors == parser_errors && same_ranges(quick, parser) &&
        streamed_errors == quick_errors && same_ranges(streamed, quick) && same_strings(bytes))
        return;
    if (!out) {
        fmt::print(stderr, "the quick scanner, expat and the streamed cells disagree\n");
        std::abort();
    }
    std::ofstream(*out / "mismatch.xlsx", std::ios::binary) << bytes;
    fmt::print(stderr,
               "the quick scanner, expat and the streamed cells disagree; input kept as {}\n",
               (*out / "mismatch.xlsx").string());
    std::abort();
}

} // namespace

#ifdef KIV_LIBFUZZER

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

// A zip package: one part mutated in place and the package re-packed stored (one time in eight,
// and for anything else, the raw bytes).
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
    std::mt19937 rng(seed);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto zip = ide_workbook::detail::Zip::open(bytes, "fuzz");
    if (!zip || zip->names().empty() || rng() % 8 == 0)
        return LLVMFuzzerMutate(data, size, max_size);
    std::vector<ide_workbook::testkit::ZipEntry> entries;
    for (const auto& name : zip->names()) {
        auto part = zip->read(name);
        entries.push_back({name, part ? *part : std::string(), false, std::nullopt});
    }
    std::string& part = entries[rng() % entries.size()].data;
    const std::size_t room = max_size > size ? max_size - size : 0;
    const std::size_t length = part.size();
    part.resize(length + room);
    part.resize(
        LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(part.data()), length, length + room));
    const std::string packed = ide_workbook::testkit::write_zip(entries);
    if (packed.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
    std::memcpy(data, packed.data(), packed.size());
    return packed.size();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (Format format : {Format::Xls, Format::Xlsx, Format::Xlsb, Format::Ods})
        (void)exercise(bytes, format);
    check_scanner(bytes, std::nullopt);
    return 0;
}

#else

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) {
        std::fputs("usage: ide-workbook-fuzz FORMAT SEED... [--rounds N] [--seed S] [--out DIR]\n",
                   stderr);
        return 2;
    }
    const auto format = ide_workbook::format_for_extension(args[0]);
    if (!format) {
        std::fputs("FORMAT is one of xls, xlsx, xlsb, ods\n", stderr);
        return 2;
    }
    std::uint64_t rounds = 10000, seed = 1;
    std::filesystem::path out = ".";
    std::vector<std::string> seeds;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--rounds" && i + 1 < args.size())
            rounds = std::stoull(args[++i]);
        else if (args[i] == "--seed" && i + 1 < args.size())
            seed = std::stoull(args[++i]);
        else if (args[i] == "--out" && i + 1 < args.size())
            out = args[++i];
        else
            seeds.push_back(slurp(args[i]));
    }
    std::filesystem::create_directories(out);
    Mutator m(seed);
    std::size_t opened = 0;
    for (std::uint64_t round = 0; round < rounds; ++round) {
        const std::string input = mutate_input(seeds[m.below(seeds.size())], m);
        {
            std::ofstream current(out / "current", std::ios::binary | std::ios::trunc);
            current << input;
        }
        if (exercise(input, *format) > 0) ++opened;
        if (*format == Format::Xlsx) check_scanner(input, out);
    }
    std::filesystem::remove(out / "current");
    fmt::print("{} rounds, {} read cells\n", rounds, opened);
    return 0;
}

#endif
