/*
 * Lets a test write expected cells briefly, see a failing one with its type and position, and load
 * a file of test data; PrintTo formats through describe and is also made visible in ide_workbook,
 * where gtest finds it beside the cell types.
 */
#pragma once
// Readable cells for the workbook tests: short constructors and a printer.

#include <fmt/format.h>

#include <fstream>
#include <ostream>
#include <string>

#include "ide-workbook/workbook.hpp"

namespace ide_workbook_test {

using namespace ide_workbook;

// The parameter type picks the alternative: I(1) holds an integer and F(1) a double, and as
// variants the two are unequal.
inline Cell I(std::int64_t v) {
    return v;
}
inline Cell F(double v) {
    return v;
}
inline Cell S(std::string v) {
    return v;
}
inline Cell B(bool v) {
    return v;
}
inline Cell D(double serial) {
    return DateTime{serial};
}
inline Cell E(CellError e) {
    return e;
}

// Names the alternative, so that Int(1) and Float(1) differ in a failure message. Whatever no
// branch names falls to the last one and must be something error_literal accepts.
inline std::string describe(const Cell& c) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Empty>)
                return "Empty";
            else if constexpr (std::is_same_v<T, std::int64_t>)
                return fmt::format("Int({})", v);
            else if constexpr (std::is_same_v<T, double>)
                return fmt::format("Float({})", v);
            else if constexpr (std::is_same_v<T, std::string>)
                return fmt::format("String({:?})", v);
            else if constexpr (std::is_same_v<T, bool>)
                return fmt::format("Bool({})", v);
            else if constexpr (std::is_same_v<T, DateTime>)
                return fmt::format("DateTime({})", v.serial);
            else if constexpr (std::is_same_v<T, DateTimeIso>)
                return fmt::format("DateTimeIso({})", v.text);
            else if constexpr (std::is_same_v<T, DurationIso>)
                return fmt::format("DurationIso({})", v.text);
            else
                return fmt::format("Error({})", error_literal(v));
        },
        c);
}

inline void PrintTo(const StoredCell& c, std::ostream* os) {
    *os << fmt::format("({}, {}) {}", c.row, c.col, describe(c.value));
}

// KIV_TESTDATA has to be defined by the build. A file that can't be opened gives an empty string,
// not an error.
inline std::string testdata(const std::string& name) {
    std::ifstream in(std::string(KIV_TESTDATA) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace ide_workbook_test

namespace ide_workbook {
using ide_workbook_test::PrintTo;
}
