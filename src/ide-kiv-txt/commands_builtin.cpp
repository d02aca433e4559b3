// The compiled-in table, apart from the rest of the table's code so that only programs that
// use it need to link the embedded data.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <utility>

#include "ide-kiv-txt/commands.hpp"

// The compressed command table; defined by the embedded-data library the program links.
namespace kiv_data {
std::span<const std::uint8_t> txt_commands();
}

namespace ide_kiv_txt::commands {

const CommandDb& CommandDb::builtin() {
    // Built by the first caller; the others wait for it (function-local static).
    static const CommandDb db = [] {
        auto built = from_gz();
        if (!built) {
            // The table is compiled in and checked by the build: this is a broken program.
            std::fprintf(stderr, "bundled txt-commands.json.gz: %s\n",
                         built.error().display().c_str());
            std::abort();
        }
        return *std::move(built);
    }();
    return db;
}

ide_core::Result<CommandDb> CommandDb::from_gz() {
    return from_gz(kiv_data::txt_commands());
}
} // namespace ide_kiv_txt::commands
