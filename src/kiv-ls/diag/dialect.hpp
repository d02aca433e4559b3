#pragma once
// Lua dialect checks: constructs the other side's Lua has and this side's does not (Lua 5.4
// and 5.1 on the Lua 5.3 server, Lua 5.3 on the LuaJIT client), found line by line with
// fixed patterns after strings and comments are blanked out. They are not rules of the rule
// engine: a project's rule configuration does not switch them off.
//
//   check("local x <const> = 1", Side::Server)   one error "dialect.lua53" over `const`

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ide-core/regex.hpp"

namespace kiv_ls::dialect {

enum class Side : std::uint8_t { Server, Client };

struct Rule {
    ide_core::regex::Regex pattern; // group 1 is the offending construct
    std::string message;
    std::string hint;
    // A line holding none of these cannot match; every match contains one of them.
    std::vector<std::string> needles;
};

// The side's rules, compiled once per process.
std::span<const Rule> rules(Side side);

// Protocol diagnostics (errors, source "kiv", code "dialect.lua53" or "dialect.luajit"),
// rule by rule, then by line and position.
std::vector<nlohmann::json> check(std::string_view text, Side side);

// The text with every character of strings and comments made one space, line feeds kept;
// code and the quotes of short strings stay as they are.
std::string blank_non_code(std::string_view text);

} // namespace kiv_ls::dialect
