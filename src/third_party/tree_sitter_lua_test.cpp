/*
 * Parses short Lua sources with the linked tree-sitter grammar and checks its ABI number, its Lua
 * 5.3 syntax and the field name it gives a top-level local. The parsing tests go through one
 * helper, which frees the parser and hands back an owned tree. Nodes only point into that tree, so
 * it must outlive them.
 */
#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <cstring>
#include <memory>
#include <string>

extern "C" const TSLanguage* tree_sitter_lua();

namespace {

struct ParserDeleter {
    void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
    void operator()(TSTree* t) const { ts_tree_delete(t); }
};

std::unique_ptr<TSTree, TreeDeleter> parse(const std::string& src) {
    std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
    // Setting the language fails when the runtime does not support the grammar's ABI, and parsing
    // would then return null.
    EXPECT_TRUE(ts_parser_set_language(parser.get(), tree_sitter_lua()));
    return std::unique_ptr<TSTree, TreeDeleter>(ts_parser_parse_string(
        parser.get(), nullptr, src.data(), static_cast<uint32_t>(src.size())));
}

TEST(TreeSitterLua, GrammarHasSupportedAbi) {
    uint32_t abi = ts_language_abi_version(tree_sitter_lua());
    // Pinned exactly, so a grammar generated for another ABI fails here even if the runtime could
    // load it.
    EXPECT_EQ(abi, 15u);
    EXPECT_GE(abi, static_cast<uint32_t>(TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION));
}

TEST(TreeSitterLua, ParsesLua53WithoutErrors) {
    const std::string src = "local a = 7 // 2\n"
                            "local b = (a & 3) | (a ~ 1) << 2 >> 1\n"
                            "local c = ~b\n"
                            "local s = \"\\u{48}i\"\n"
                            "for i = 1, 3 do\n"
                            "  if i == 2 then goto done end\n"
                            "end\n"
                            "::done::\n"
                            "return a, b, c, s\n";
    auto tree = parse(src);
    ASSERT_TRUE(tree);
    TSNode root = ts_tree_root_node(tree.get());
    EXPECT_STREQ(ts_node_type(root), "chunk");
    EXPECT_FALSE(ts_node_has_error(root)) << ts_node_string(root);
}

TEST(TreeSitterLua, TopLevelLocalHasLocalDeclarationField) {
    auto tree = parse("local x = 1\n");
    TSNode root = ts_tree_root_node(tree.get());
    ASSERT_EQ(ts_node_named_child_count(root), 1u);
    // The field is the child's role in its parent; the node type checked below is the child's own
    // kind.
    const char* field = ts_node_field_name_for_named_child(root, 0);
    ASSERT_NE(field, nullptr) << ts_node_string(root);
    EXPECT_STREQ(field, "local_declaration");
    EXPECT_STREQ(ts_node_type(ts_node_named_child(root, 0)), "variable_declaration");
}

} // namespace
