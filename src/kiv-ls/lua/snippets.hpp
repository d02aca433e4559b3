#pragma once
// The twenty editor snippets of the framework's common constructs, compiled in as JSON and
// read once per process. Completion offers them after "ki", "kiv" or "kiv-…".
//
//   snippets::all()          the table; a damaged compiled-in copy throws "snippets.json: …"
//   snippets::read(gz)       the table from gzip-compressed JSON bytes

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ide-core/error.hpp"

namespace kiv_ls::snippets {

// One element as stored: four required strings.
struct Raw {
    std::string prefix;
    std::string side;
    std::string detail;
    std::string body;
};

struct Snippet {
    std::string prefix; // also the item's label
    std::string detail;
    std::string body; // protocol snippet syntax
    bool server = true;
    bool client = true;
    bool operator==(const Snippet&) const = default;
};

ide_core::Result<std::vector<Snippet>> read(std::span<const std::uint8_t> gz);

// Built on the first call; later calls return the same list. A table that does not read
// is a broken program: the call throws, so the request in hand fails as an internal error.
const std::vector<Snippet>& all();

} // namespace kiv_ls::snippets
