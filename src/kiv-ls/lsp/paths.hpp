#pragma once
// Paths of documents compared component by component, so that "/p//a.lua" and "/p/a.lua/"
// name one document: the one comparison for every map the server keys by path.

#include <string>
#include <string_view>

namespace kiv_ls::paths {

// Orders by components ("/" dropped where doubled or trailing), then by nothing else.
struct ComponentLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

bool same(std::string_view a, std::string_view b);

} // namespace kiv_ls::paths
