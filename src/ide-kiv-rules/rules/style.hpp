#pragma once
// The team's writing conventions for Lua (comments without change history, no rollback or
// compensation, buttons never greyed out, no new logging) and configuration checked again
// at run time, which the table conversion already does.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/finding.hpp"

namespace ide_kiv_rules::rules::style {

using corpus::Corpus;
using corpus::SourceFile;

// Client development Lua, or any layout export Lua, outside the product zones.
bool disable_applies(const Corpus& corpus, const SourceFile& f);
// Lua in the client's ui or public folders, or the server's 业务, 公共, NPC or 表单 folders.
bool runtime_check_applies(const Corpus& corpus, const SourceFile& f);

void comment_history(const Corpus&, const SourceFile& f, std::vector<Hit>& out);
void rollback(const Corpus&, const SourceFile& f, std::vector<Hit>& out);
void disable_button(const Corpus&, const SourceFile& f, std::vector<Hit>& out);
void new_log(const Corpus&, const SourceFile& f, std::vector<Hit>& out);
void runtime_check(const Corpus&, const SourceFile& f, std::vector<Hit>& out);

// (offset, word as written) of every refund, rollback or compensation word not negated
// just before it; a bare 退回 counts only beside a business word on its line. None when
// the pattern engine gave up.
std::optional<std::vector<std::pair<std::size_t, std::string>>>
rollback_scan(std::string_view text);

} // namespace ide_kiv_rules::rules::style
