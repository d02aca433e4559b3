// vkiv-mcp: the MCP server an agent's host starts. Bridge mode relays to the running IDE;
// headless mode hands over to a fuller program beside this one, or serves the basic tools.

#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ide-kiv-project/project.hpp"
#include "ide-mcp/core.hpp"
#include "ide-mcp/kiv_tools.hpp"
#include "ide-mcp/runtime.hpp"
#include "ide-mcp/stdio.hpp"
#include "ide-mcp/ui_render.hpp"
#include "ide-vfs/descriptors.hpp"
#include "ide-vfs/path.hpp"

extern char** environ;

namespace vkiv_mcp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view USAGE =
    "用法：\n"
    "  vkiv-mcp [--project <工程目录>]    连接正在运行的 Vorn KIV IDE\n"
    "  vkiv-mcp --headless <工程目录> [--trust]\n"
    "                                     不开 IDE，直接提供 kiv.* 工具（同目录有 vkiv "
    "时是全部工具，等同 vkiv mcp --headless）。\n"
    "                                     默认只读：只提供读取类工具；确认信任这个工程、要让 Agent "
    "写入或执行时加 --trust，\n"
    "                                     此时授权才看 .kiv/mcp.toml（默认关闭）。仓库自带的 "
    "mcp.toml 不会在没有 --trust 时打开写入。";

constexpr std::string_view VERSION_LINE = "vkiv-mcp 0.1.39\n";
constexpr std::string_view NO_DELEGATE =
    "没找到同目录的 vkiv，只提供基础 kiv.* 工具（文件、搜索、回执）。";
constexpr std::string_view READ_ONLY_NOTICE =
    "只读模式：只提供读取类工具。确认信任这个工程、要让 Agent 写入或执行时，启动时加 --trust。";
constexpr std::string_view TRUSTED_NOTICE =
    "已加 --trust：写入和执行类工具是否可用，由工程的 .kiv/mcp.toml "
    "决定（默认关闭；需要确认的调用在命令行模式下会被拒绝）。";

struct CommandLine {
    std::optional<std::string> project;
    std::optional<std::string> headless;
    bool trust = false;
};

constexpr std::string_view PROGRAM = "vkiv-mcp";

// Everything on standard error is one whole write, so that notices never interleave.
void notice(std::string_view text) {
    fmt::print(stderr, "{}: {}\n", PROGRAM, text);
}

void notice(const ide_kiv_project::LeftOut& file) {
    fmt::print(stderr, "{}\n", ide_kiv_project::left_out_notice(PROGRAM, file));
}

// The running executable's directory. /proc/self/exe is the link-resolved path on Linux.
std::optional<fs::path> executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

// Runs `program` on our own standard streams and environment; its exit status, 1 when it
// was ended by a signal, or the error that kept it from starting.
ide_core::Result<int> run_delegate(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string path = program.string();
    argv.push_back(path.data());
    std::vector<std::string> copies = args;
    for (auto& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int err = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
    if (err != 0) return ide_core::fail_errno(err);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return ide_core::fail_errno(errno);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 1;
}

// The parent as the path was written: "a/b" gives "a", "a" gives "", "/a" gives "/";
// "/" and "" have none.
std::optional<std::string> lexical_parent(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty() || path == "/") return std::nullopt;
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    std::string parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    if (parent.empty()) return std::string("/");
    return parent;
}

int headless_road(ide_mcp::stdio::Runtime& runtime, const std::string& dir, bool trust) {
    char resolved[PATH_MAX];
    if (dir.empty() || ::realpath(dir.c_str(), resolved) == nullptr) {
        notice("目录不存在");
        return 2;
    }
    const fs::path root(resolved);
    auto project = ide_kiv_project::KivProject::open(root);
    if (!project) {
        notice(fmt::format("{} 不是 kiv 工程", root.string()));
        return 2;
    }

    if (auto exe_dir = executable_dir()) {
        std::vector<std::string> trust_arg;
        if (trust) trust_arg.push_back("--trust");
        std::optional<fs::path> program;
        std::vector<std::string> args;
        if (ide_vfs::path::is_regular((*exe_dir / "vkiv").native())) {
            program = *exe_dir / "vkiv";
            args = {"mcp", "--headless", root.string()};
        } else if (ide_vfs::path::is_regular((*exe_dir / "vkiv-mcp-full").native())) {
            program = *exe_dir / "vkiv-mcp-full";
            args = {"--headless", root.string()};
        }
        if (program) {
            if (trust) args.push_back("--trust");
            auto status = run_delegate(*program, args);
            if (!status) {
                notice(status.error().message);
                return 1;
            }
            return *status;
        }
    }

    notice(NO_DELEGATE);
    // A program we hand over to opens the project itself and says what it leaves out.
    for (const auto& file : project->left_out)
        notice(file);
    auto registry = std::make_shared<ide_mcp::ToolRegistry>();
    if (auto ok = ide_mcp::register_project_tools(*registry, project); !ok) {
        notice(ok.error().message);
        return 1;
    }
    if (auto ok = ide_mcp::register_ui_tools(*registry); !ok) {
        notice(ok.error().message);
        return 1;
    }
    auto core = ide_mcp::Core::headless(root, registry, trust);
    std::optional<ide_kiv_project::LeftOut> policy_left_out;
    const auto policy = core->policy().load(&policy_left_out);
    if (policy_left_out) notice(*policy_left_out);
    if (policy && !policy->enabled) {
        notice(fmt::format("该工程的 MCP 未启用（{}/.kiv/mcp.toml 里 enabled = true 才会提供工具）",
                           root.string()));
    }
    notice(trust ? TRUSTED_NOTICE : READ_ONLY_NOTICE);
    ide_mcp::stdio::run_headless(runtime, core, STDIN_FILENO, STDOUT_FILENO);
    return 0;
}

int bridge_road(ide_mcp::stdio::Runtime& runtime, const std::optional<std::string>& project) {
    std::string start;
    if (project) {
        start = *project;
    } else {
        std::error_code ec;
        auto cwd = fs::current_path(ec);
        if (!ec) start = cwd.string();
    }
    std::optional<std::string> dir = start;
    while (dir) {
        fs::path candidate = fs::path(*dir) / ".kiv" / "local" / "mcp";
        if (ide_vfs::path::is_regular((candidate / "token").native())) {
            ide_mcp::stdio::run_bridge(runtime, candidate, STDIN_FILENO, STDOUT_FILENO);
            return 0;
        }
        dir = lexical_parent(*dir);
    }
    notice(fmt::format("在 {} 及其上级找不到 .kiv/local/mcp/token。先在 Vorn KIV IDE "
                       "里打开该工程并启用 MCP，或者用 "
                       "--headless <工程目录>。",
                       start));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    CommandLine line;
    if (const char* env = std::getenv("VKIV_PROJECT")) line.project = env;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            fmt::print(stderr, "{}\n", USAGE);
            return 0;
        }
        if (arg == "--version") {
            fmt::print(stderr, "{}", VERSION_LINE);
            return 0;
        }
        if (arg == "--project") {
            if (i + 1 < argc)
                line.project = argv[++i];
            else
                line.project.reset();
        } else if (arg == "--headless") {
            if (i + 1 < argc)
                line.headless = argv[++i];
            else
                line.headless.reset();
        } else if (arg == "--trust") {
            line.trust = true;
        } else {
            fmt::print(stderr, "未知参数 {}\n{}\n", arg, USAGE);
            return 2;
        }
    }

    auto runtime = ide_mcp::stdio::Runtime::create();
    if (!runtime) {
        notice(runtime.error().message);
        return 1;
    }
    int status = line.headless ? headless_road(**runtime, *line.headless, line.trust)
                               : bridge_road(**runtime, line.project);
    // Work abandoned by cancelled calls may still run on the blocking pool: leave without
    // waiting for it. Everything owed to the client has been written by now.
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace vkiv_mcp

int main(int argc, char** argv) {
    // A reader that went away must not kill us; the writer notices the failed write instead.
    std::signal(SIGPIPE, SIG_IGN);
    ide_mcp::keep_freed_memory();
    // Calls in flight share the process's descriptors: an open that finds none left waits for
    // one to be freed rather than take the file for missing or unreadable.
    ide_vfs::path::set_descriptor_wait(ide_mcp::DESCRIPTOR_WAIT);
    return vkiv_mcp::main(argc, argv);
}
