/*
 * Builds mirror cache keys and answers small questions about Lua syntax trees, without keeping
 * state.
 */
#include "ide-kiv-model/extract/more.hpp"

namespace ide_kiv_model::extract::more {

std::string mirror_cache_key(std::string_view key) {
    // The suffix stays in the key: "k_d" becomes "d_tab_k_d".
    if (key.ends_with("_d")) return "d_tab_" + std::string(key);
    return "tab_" + std::string(key);
}

bool has_call(lua::Node fn, std::string_view src, std::string_view callee, bool skip_nested) {
    bool found = false;
    lua::Walk walk;
    walk.run(fn, [&](lua::Node n, const lua::Walk& w) {
        if (found) return false;
        // Empty ancestors mean `fn` itself, which must be entered although it is a function.
        if (skip_nested && !w.ancestors.empty() && lua::Walk::is_function(n)) return false;
        if (lua::kind(n) == "function_call" && lua::callee(n, src) == callee) {
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

lua::Node first_index_field(lua::Node n) {
    // Descends from the outermost index; a base that is not an identifier ends in an empty node.
    while (true) {
        lua::Node table = lua::field(n, lua::Field::Table);
        if (!lua::present(table)) return lua::Node{};
        if (lua::kind(table) == "identifier") return lua::field(n, lua::Field::Field);
        n = table;
    }
}

lua::Node enclosing_fn(lua::Node recorded, lua::Node root) {
    return lua::present(recorded) ? recorded : root;
}

} // namespace ide_kiv_model::extract::more
