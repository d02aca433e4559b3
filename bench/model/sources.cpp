/*
 * Reads the model's files again from disk, decodes them, and times a one-thread parse of the texts
 * as a floor for other figures. Reading and decoding stay outside the timed part.
 */
#include "sources.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "ide-kiv-model/lua.hpp"
#include "ide-kiv-model/text.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-vfs/path.hpp"
#include "measure.hpp"

namespace model_bench {

Sources model_sources(const ide_kiv_model::KivModel& model) {
    Sources out;
    for (const auto& [rel, file] : model.files) {
        if (file->size == 0) continue;
        auto path = model.root / rel;
        auto bytes = ide_vfs::path::read_file(path.string(), ide_kiv_project::MAX_LUA_FILE_BYTES);
        if (!bytes) continue;
        // Counts the bytes before decoding; a file that can't be read adds neither bytes nor text.
        out.bytes += bytes->size();
        auto cls = model.classifier->classify(path);
        out.texts.push_back(ide_kiv_model::text::decode(
            *bytes, cls.encoding ? std::optional<std::string_view>(*cls.encoding) : std::nullopt));
    }
    return out;
}

Timing parse_only(const std::vector<std::string>& texts, int repeat) {
    using Clock = std::chrono::steady_clock;
    Timing best{1e9, 1e9};
    // At least one pass runs, so a `repeat` of 0 still replaces the 1e9 start values.
    for (int r = 0; r < std::max(1, repeat); ++r) {
        const auto t = Clock::now();
        const double c = kiv_bench::cpu_seconds();
        std::size_t nodes = 0;
        for (const auto& text : texts) {
            auto tree = ide_kiv_model::lua::parse(text);
            if (tree) nodes += ts_node_child_count(tree->root());
        }
        best.wall = std::min(best.wall, std::chrono::duration<double>(Clock::now() - t).count());
        // Wall and CPU minima are kept apart and may come from different passes.
        best.cpu = std::min(best.cpu, kiv_bench::cpu_seconds() - c);
        if (nodes == 0 && !texts.empty()) fmt::print("(no nodes?)\n");
    }
    return best;
}

} // namespace model_bench
