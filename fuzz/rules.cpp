// The rule engine on one file: every rule row of the registry, file and project rows alike,
// over a one-file corpus of the input (first line: which place the file lies in, by its first
// byte; the rest: the file's bytes), and the same bytes read as `.kiv/rules.toml` with every
// row asked whether that configuration enables it and at which level.
#include "fuzz_input.hpp"
#include "ide-kiv-rules/config.hpp"
#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/registry.hpp"

namespace rules = ide_kiv_rules;
using ide_kiv_project::classify::Zone;

namespace {

struct Place {
    const char* rel;
    Zone zone;
};

// Where the rules look, as their tests place files.
constexpr Place PLACES[] = {
    {"srv/dev/a.lua", Zone::serverDev},
    {"srv/dev/业务/a.lua", Zone::serverProduct},
    {"srv/dev/配置/表单/a.lua", Zone::serverProduct},
    {"cli/kiv/dev/a.lua", Zone::clientDev},
    {"cli/kiv/dev/ui/a.lua", Zone::clientProduct},
    {"cli/GUIExport/kiv/bag/main.lua", Zone::guiExport},
    {"tool/lua/a.lua", Zone::convertTool},
    {"a.lua", Zone::other},
};

rules::corpus::Dirs dirs() {
    rules::corpus::Dirs d;
    d.server_dev = "srv/dev/";
    d.client_kiv_dev = "cli/kiv/dev/";
    d.gui_export = "cli/GUIExport/";
    d.convert_tool = "tool/lua/";
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [line, text] = kiv_fuzz::split(kiv_fuzz::text(data, size));
    const Place& place =
        PLACES[line.empty() ? 0 : static_cast<unsigned char>(line[0]) % std::size(PLACES)];
    // No such root on disk: whatever a rule would read beside the file is absent.
    const std::string root = "/nonexistent/kiv-fuzz";
    auto file = rules::corpus::SourceFile::from_bytes(place.rel, root + "/" + place.rel, place.zone,
                                                      std::string(text));
    const auto corpus = rules::corpus::Corpus::of(root, dirs(), {file});
    const rules::corpus::SourceFile& in = *corpus->get(place.rel);

    const auto config = rules::config::parse(text, ".kiv/rules.toml");
    for (const rules::registry::RuleDef& row : rules::registry::rules()) {
        if (config) {
            (void)config->enabled(row);
            (void)config->level_override(row.id);
        }
        if (row.kind == rules::registry::RuleKind::File && row.checked()) {
            std::vector<rules::Hit> hits;
            if (row.applies(*corpus, in)) row.run(*corpus, in, hits);
        } else if (row.kind == rules::registry::RuleKind::Project && row.checked()) {
            rules::registry::Pairs pairs;
            row.run_project(*corpus, pairs);
        }
    }
    return 0;
}
