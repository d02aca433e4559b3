// vkiv-mcp's headless server, as a read-only agent reaches it: each input is the standard input
// of one connection (lines of JSON-RPC) to a core over a small project with every tool.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "fuzz_input.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-mcp/core.hpp"
#include "ide-mcp/kiv_tools.hpp"
#include "ide-mcp/stdio.hpp"
#include "ide-mcp/tool.hpp"
#include "ide-mcp/ui_render.hpp"

namespace fs = std::filesystem;

namespace {

// State that all inputs of the process share. Nothing resets it between inputs, so whatever one
// connection leaves in the core or on disk is there for the next.
struct Server {
    fs::path root;
    std::unique_ptr<ide_mcp::stdio::Runtime> runtime;
    std::shared_ptr<ide_mcp::Core> core;
    int null_fd = -1;
};

// Built on the first call and never deleted, so no destructor runs at exit and the cleanup handler
// can still read `root`.
Server& server() {
    static Server* s = [] {
        auto* out = new Server;
        char tmpl[] = "/tmp/kiv-fuzz-mcp-XXXXXX";
        if (!::mkdtemp(tmpl)) std::abort();
        out->root = tmpl;
        const std::pair<const char*, const char*> files[] = {
            {".kiv/mcp.toml", "enabled = true\n"},
            {".kiv/project.toml", "name = \"fuzz\"\n"},
            {"a.lua", "print(\"hit\")\nlocal x = 1\n"},
            {"Envir/QuestDiary/q.txt", "[@main]\n#SAY\nhit\n"},
        };
        for (const auto& [rel, content] : files) {
            fs::create_directories((out->root / rel).parent_path());
            // The temporary stream closes at the end of the statement, so the content is on disk
            // before the project is opened below.
            std::ofstream(out->root / rel) << content;
        }
        // The error_code overload keeps a failed removal from throwing out of an exit handler,
        // which would terminate the process. std::abort runs no such handlers, so a process that
        // aborts leaves the directory behind.
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(server().root, ec);
        });
        auto project = ide_kiv_project::KivProject::open(out->root);
        auto registry = std::make_shared<ide_mcp::ToolRegistry>();
        if (!project || !ide_mcp::register_project_tools(*registry, project) ||
            !ide_mcp::register_ui_tools(*registry)) {
            std::abort();
        }
        auto runtime = ide_mcp::stdio::Runtime::create();
        if (!runtime) std::abort();
        out->runtime = std::move(*runtime);
        out->core = ide_mcp::Core::headless(out->root, registry, false);
        out->null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        return out;
    }();
    return *s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The whole input goes into the pipe before the server reads it.
    if (size > 60000) return 0;
    Server& s = server();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    // Nothing reads yet, so the write must fit the pipe's buffer, 65,536 bytes by default on
    // Linux; a longer one would block here for good.
    if (size > 0 && ::write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
    ::close(fds[1]);
    // The write end is already closed, so the server meets end of file after the last byte instead
    // of waiting for more.
    ide_mcp::stdio::run_headless(*s.runtime, s.core, fds[0], s.null_fd);
    ::close(fds[0]);
    return 0;
}
