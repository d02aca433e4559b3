#include "kiv-ls/lsp/paths.hpp"

#include <algorithm>

#include "ide-vfs/path.hpp"

namespace kiv_ls::paths {

bool ComponentLess::operator()(std::string_view a, std::string_view b) const {
    auto ca = ide_vfs::path::component_views(a);
    auto cb = ide_vfs::path::component_views(b);
    return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

bool same(std::string_view a, std::string_view b) {
    return ide_vfs::path::component_views(a) == ide_vfs::path::component_views(b);
}

} // namespace kiv_ls::paths
