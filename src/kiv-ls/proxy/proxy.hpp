#pragma once
// `kiv-ls luals-proxy <real-dir> <mirror-dir> -- <command> [args…]`: a transparent relay
// in front of a general-purpose Lua language server, which runs on a UTF-8 mirror of the
// project while the editor sees only the real tree.

#include <span>
#include <string>

namespace kiv_ls::proxy {

// The arguments after "luals-proxy"; answers the process's exit code.
int run(std::span<const std::string> args);

} // namespace kiv_ls::proxy
