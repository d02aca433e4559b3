// The TOML configuration readers: .kiv/project.toml and .kiv/mcp.toml.
#include "ide-kiv-project/config.hpp"
#include "fuzz_input.hpp"
#include "ide-mcp/policy.hpp"

// Gives both readers the same bytes and drops their results, so only a crash or a sanitizer report
// is a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = kiv_fuzz::text(data, size);
    (void)ide_kiv_project::config::read_project_config(input);
    (void)ide_mcp::parse_mcp_config(input);
    return 0;
}
