#pragma once
// Server forms: the client allowlist, the player as first parameter of every top-level
// function, and the engine's native form channel.

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ide-core/regex.hpp"
#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/finding.hpp"
#include "ide-kiv-rules/registry.hpp"

namespace ide_kiv_rules::rules::form {

using corpus::Corpus;
using corpus::SourceFile;

// Lua under the server dev prefix, in a "表单" folder, outside the product zones.
bool is_form(const Corpus& corpus, const SourceFile& f);

// Top-level `function name(...)` and `name = function(...)` headers starting in the first
// column; nothing when the pattern engine gave up.
std::optional<std::vector<ide_core::regex::Match>> form_defs(ide_core::regex::ValidUtf8 text);

void no_allowlist(const Corpus&, const SourceFile& f, std::vector<Hit>& out);
void actor_first(const Corpus&, const SourceFile& f, std::vector<Hit>& out);
void native_allow(const Corpus&, const SourceFile& f, std::vector<Hit>& out);

// Client development Lua outside the product zones and any "demo" folder.
bool upstream_applies(const Corpus& corpus, const SourceFile& f);
void upstream_cjk(const Corpus&, const SourceFile& f, std::vector<Hit>& out);

// Lua under the server or client development prefix, product zones included.
bool msg_applies(const Corpus& corpus, const SourceFile& f);
void reserved_id(const Corpus&, const SourceFile& f, std::vector<Hit>& out);
void net_outbound(const Corpus& corpus, const SourceFile& f, std::vector<Hit>& out);

// Function names that the file's RegisterTrigger tables bind to `login`.
std::unordered_set<std::string> login_fn_names(std::string_view code);
// The body from `start` cut at the blocks it opens, up to the `end` that closes it.
std::vector<std::pair<std::size_t, std::size_t>> top_level_spans(ide_core::regex::ValidUtf8 code,
                                                                 std::size_t start);
std::vector<std::pair<std::size_t, std::size_t>> top_level_spans(std::string_view code,
                                                                 std::size_t start);
void login_push(const Corpus&, const SourceFile& f, std::vector<Hit>& out);

// A project with forms of its own keeps the shared pre-submit trigger with its throttle,
// account lock, GM check and registration.
void guard_incomplete(const Corpus& corpus, registry::Pairs& out);

} // namespace ide_kiv_rules::rules::form
