#pragma once
// Script files and paths of an `Envir` tree: the one form the index names a script by
// (Envir-relative, "/"-separated, letters as given), which files are TXT scripts, the Lua
// function list, the files the engine owns, which relative paths may be joined onto `Envir`,
// the walk of a script directory and the reading of the Lua function list. Names compare in
// full Unicode lower case unless a function says ASCII.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ide_kiv_txt::index {

// The six directories of `Envir` that hold scripts, in lower case.
inline constexpr std::string_view SCRIPT_DIRS[] = {"npc_def",    "robot_def",    "market_def",
                                                   "questdiary", "mapquest_def", "merchant_def"};
bool is_script_dir(std::string_view lower_name);

// The part after the last `/envir/` (any case), else without a leading `envir/`; `\` read as
// `/`, leading `./` and `/` dropped. "C:\Mir\Envir\QuestDiary\a.txt" -> "QuestDiary/a.txt".
std::string envir_relative(std::string_view path);
// A file the engine owns (`!Setup.txt`, anything under `log/`, `save_`/`login_`/`data_`
// files outside the script directories); the index never holds one.
bool is_ignored_path(std::string_view path);
// A `.txt` or `.ini` script below one of the script directories, not a drop-rate table, a
// `cfg_` file, a hidden or backup file, or the Lua function list.
bool is_txt_script(std::string_view path);
// `LuaFuncList.txt` at any depth below `Market_Def`.
bool is_lua_func_list(std::string_view path);
// A `QFunction-*.txt` file, wherever it lies.
bool is_qfunction(std::string_view path);
// Relative and free of NUL, `:` and `..` components: safe to join onto `Envir`.
bool is_safe_rel(std::string_view path);

// Appends every regular file below `dir`, in listing order, depth first. Hidden entries and
// symbolic links are skipped; errors only leave things out. What is no regular file and no
// directory (a FIFO, a device) goes to `not_regular` when given, and is never opened.
void collect_files(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out,
                   std::vector<std::filesystem::path>* not_regular = nullptr);

// The function names of a Lua function list: one per line, the first word, comments
// (`;`, `//`) skipped, repeats under ASCII case folding dropped.
std::vector<std::string> parse_lua_funcs(std::string_view text);

} // namespace ide_kiv_txt::index
