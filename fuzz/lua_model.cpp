// The Lua model: a small generated project built once; each input is an editor buffer of one of
// its files (first line: the file's project path, or any text that picks one; the rest: the
// buffer), folded into a copy of the model, then the whole model diagnosed and queried at
// positions in and past the buffer. The copy keeps every run independent of the ones before.
#include <algorithm>

#include <tbb/global_control.h>

#include "fuzz_input.hpp"
#include "ide-kiv-model/model.hpp"
#include "ide-kiv-project/project.hpp"
#include "project.hpp"

namespace model = ide_kiv_model;

namespace {

const model::KivModel& built() {
    static const model::KivModel m = [] {
        auto project = ide_kiv_project::KivProject::open(kiv_fuzz::project().root);
        if (!project) std::abort();
        return model::KivModel::build(*project, model::ModelOptions{});
    }();
    return m;
}

// Positions spread over the buffer's lines, and a few past its end.
std::vector<model::Position> positions(std::string_view text) {
    std::vector<model::Position> at{{0, 0}, {0, 1u << 20}, {1u << 20, 0}};
    std::uint32_t line = 0, col = 0;
    const std::size_t step = std::max<std::size_t>(1, text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i % step == 0) at.push_back({line, col});
        if (text[i] == '\n') {
            ++line;
            col = 0;
        } else {
            ++col;
        }
    }
    return at;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One worker thread: the fuzzer runs a process per core, and each spreading the model's
    // passes over every core would only crowd them.
    static tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    (void)built();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [line, text] = kiv_fuzz::split(kiv_fuzz::text(data, size));
    const std::string& rel = kiv_fuzz::pick_file(kiv_fuzz::project(), line);
    const auto path = kiv_fuzz::project().root / rel;

    model::KivModel m = built();
    m.update_buffer(path, text);
    (void)m.diagnose();
    for (const model::Position& pos : positions(text)) {
        (void)m.fact_at(rel, pos);
        (void)m.symbol_at(path, pos);
        (void)m.jump_from(path, pos);
        (void)m.references(path, pos, true);
    }
    (void)m.code_lenses(path);
    (void)m.workspace_symbols(line.substr(0, 16), 50);
    return 0;
}
