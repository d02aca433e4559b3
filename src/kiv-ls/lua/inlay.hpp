#pragma once
// The label text of an inlay hint: a name without its bracketed remark, at most 12
// characters ("刀（绑定）" gives "刀"; a longer name keeps 11 characters and "…").

#include <string>
#include <string_view>

namespace kiv_ls::inlay {

std::string short_label(std::string_view text);

} // namespace kiv_ls::inlay
