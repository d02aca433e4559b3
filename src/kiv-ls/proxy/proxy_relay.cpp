// The relay: the main thread reads the editor, keeps the mirror up to date and writes to
// the paired server; one more thread carries the server's messages back. Each direction
// keeps message order and has a single writer.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "ide-core/json.hpp"
#include "ide-vfs/path.hpp"
#include "kiv-ls/lsp/left_out.hpp"
#include "kiv-ls/lsp/timing.hpp"
#include "kiv-ls/lsp/transport.hpp"
#include "kiv-ls/lsp/uri.hpp"
#include "kiv-ls/proxy/proxy.hpp"
#include "kiv-ls/proxy/proxy_child.hpp"
#include "kiv-ls/proxy/proxy_mirror.hpp"
#include "kiv-ls/proxy/proxy_paths.hpp"

namespace kiv_ls::proxy {

namespace {

using transport::FrameReader;

constexpr std::size_t MAX_DEPTH = 128;
// How long the paired server, then its output, may take to end once the editor is gone.
constexpr auto GRACE = std::chrono::milliseconds(5000);

constexpr std::string_view USAGE =
    "usage: kiv-ls luals-proxy <real-dir> <mirror-dir> -- <command> [args\u2026]\n";

// The next message of `reader`; none at the end, on a broken frame or a body that is not
// JSON, which all end that direction. Half a surrogate pair escaped alone, from either
// side, reads as U+FFFD.
std::optional<nlohmann::json> next_message(FrameReader& reader) {
    for (;;) {
        FrameReader::Frame frame = reader.next();
        if (std::holds_alternative<FrameReader::Dropped>(frame)) continue;
        const auto* body = std::get_if<FrameReader::Body>(&frame);
        if (!body) return std::nullopt;
        // The JSON reader would skip a byte-order mark; a message must not start with one.
        if (body->bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
        auto message = ide_core::json::parse_bounded(body->bytes, MAX_DEPTH,
                                                     ide_core::json::LoneSurrogate::Replace);
        if (!message) return std::nullopt;
        return std::move(*message);
    }
}

void sync_uri(const Mirror& mirror, const nlohmann::json* holder) {
    if (!holder) return;
    auto text = ide_core::json::str_of(*holder, "uri");
    if (!text) return;
    if (auto path = uri::uri_to_path(*text)) mirror.sync_file(*path);
}

// The copy is brought up to date before the paired server hears of the change.
void sync_for(const Mirror& mirror, const nlohmann::json& message) {
    const std::string method = ide_core::json::str_of(message, "method").value_or("");
    const nlohmann::json* params = ide_core::json::member(message, "params");
    if (!params) return;
    if (method == "textDocument/didOpen" || method == "textDocument/didSave" ||
        method == "textDocument/didClose") {
        sync_uri(mirror, ide_core::json::member(*params, "textDocument"));
    } else if (method == "workspace/didChangeWatchedFiles") {
        const nlohmann::json* changes = ide_core::json::member(*params, "changes");
        if (!changes || !changes->is_array()) return;
        for (const nlohmann::json& change : *changes)
            sync_uri(mirror, &change);
    }
}

void to_editor(int child_output, const Mirror& mirror) {
    FrameReader reader(child_output);
    while (auto message = next_message(reader)) {
        map_paths(*message, mirror.mirror, mirror.real);
        if (!ide_vfs::path::write_all(STDOUT_FILENO, transport::frame(*message))) return;
    }
}

void to_child(int child_input, const Mirror& mirror) {
    FrameReader reader(STDIN_FILENO);
    while (auto message = next_message(reader)) {
        sync_for(mirror, *message);
        map_paths(*message, mirror.real, mirror.mirror);
        if (!ide_vfs::path::write_all(child_input, transport::frame(*message))) return;
    }
}

} // namespace

int run(std::span<const std::string> args) {
    if (args.size() < 2) {
        fmt::print(stderr, "{}", USAGE);
        return 2;
    }
    auto dash = std::find(args.begin(), args.end(), "--");
    if (dash == args.end()) {
        fmt::print(stderr, "kiv-ls luals-proxy: missing `--`\n");
        return 2;
    }
    if (dash + 1 == args.end()) return 2;
    if (!separate(args[0], args[1])) {
        fmt::print(stderr, "kiv-ls luals-proxy: {} and {} must be separate directories\n", args[0],
                   args[1]);
        return 2;
    }

    left_out::report_to_stderr("kiv-ls luals-proxy");
    auto mirror = std::make_shared<const Mirror>(Mirror{args[0], args[1]});
    const FullSync sync = full_sync(*mirror);
    fmt::print(stderr, "kiv-ls luals-proxy: mirror of {} ready in {} ({})\n", args[0],
               timing::format_duration(sync.elapsed), to_text(sync.stats));

    const std::vector<std::string> command(dash + 1, args.end());
    auto child = Child::spawn(command);
    if (!child) {
        fmt::print(stderr, "kiv-ls luals-proxy: cannot start {}: {}\n", command[0],
                   std::strerror(child.error()));
        return 1;
    }

    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread back([output = child->take_output(), mirror, done]() {
        try {
            to_editor(output.get(), *mirror);
        } catch (...) {
            // A failure of this direction only ends it.
        }
        done->set_value();
    });

    to_child(child->input(), *mirror);

    const int code = child->finish(GRACE);
    // A grandchild may still hold the paired server's output open; the proxy ends anyway.
    if (finished.wait_for(GRACE) == std::future_status::ready) {
        back.join();
    } else {
        back.detach();
    }
    return code;
}

} // namespace kiv_ls::proxy
