// The relay: the main thread reads the editor, keeps the mirror up to date and writes to
// the paired server; one more thread carries the server's messages back. Each direction
// keeps message order and has a single writer.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "ide-vfs/path.hpp"
#include "kiv-ls/lsp/left_out.hpp"
#include "kiv-ls/lsp/timing.hpp"
#include "kiv-ls/lsp/transport.hpp"
#include "kiv-ls/lsp/uri.hpp"
#include "kiv-ls/proxy/proxy.hpp"
#include "kiv-ls/proxy/proxy_child.hpp"
#include "kiv-ls/proxy/proxy_message.hpp"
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

// One direction of the relay: where its messages come from and where their paths move.
struct Direction {
    std::string_view from; // "the editor" or "the paired server", for notices
    const Mirror* sync;    // the mirror to bring up to date first, toward the server
    PathMove move;
};

// One whole write per notice, so notices of the two directions never interleave.
void notice(std::string_view text) {
    fmt::print(stderr, "kiv-ls luals-proxy: {}\n", text);
}

void dropped(const Direction& direction, std::uint64_t length, std::string_view why) {
    notice(fmt::format("dropped a message of {} bytes from {}: {}", length, direction.from, why));
}

// The copy is brought up to date before the paired server hears of the change.
void sync_for(const Mirror& mirror, const Message& message) {
    const auto sync = [&](const std::string& text) {
        if (auto path = uri::uri_to_path(text)) mirror.sync_file(*path);
    };
    const std::string method = message.text({"method"}).value_or("");
    if (method == "textDocument/didOpen" || method == "textDocument/didSave" ||
        method == "textDocument/didClose") {
        if (auto text = message.text({"params", "textDocument", "uri"})) sync(*text);
    } else if (method == "workspace/didChangeWatchedFiles") {
        message.each_text({"params", "changes"}, "uri", sync);
    }
}

// The message rewritten for the other side; none when the body is not JSON, which ends the
// direction. Half a surrogate pair escaped alone, from either side, reads as U+FFFD.
std::optional<Text> rewritten(const Direction& direction, std::string_view body) {
    // The JSON reader would skip a byte-order mark; a message must not start with one.
    if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    auto message = Message::read(body, MAX_DEPTH);
    if (!message) return std::nullopt;
    if (direction.sync) sync_for(*direction.sync, *message);
    Text text(body.size());
    message->rewrite(direction.move, text);
    return text;
}

// Relays messages until the input ends or breaks, a body is not JSON or a write fails. A
// message this process cannot hold is dropped with a notice and the relay goes on.
void relay(const Direction& direction, int input, int output) {
    FrameReader reader(input, transport::MAX_BODY, FrameReader::Unheld::Drop);
    for (;;) {
        FrameReader::Frame frame = reader.next();
        if (const auto* d = std::get_if<FrameReader::Dropped>(&frame)) {
            dropped(direction, d->length,
                    d->unheld ? "not enough memory to hold it" : "larger than 1 GiB");
            continue;
        }
        if (const auto* failed = std::get_if<FrameReader::Failed>(&frame)) {
            // A bound of ours, unlike the other broken frames: said, not ended in silence.
            if (failed->long_line) {
                notice(fmt::format("stopped relaying messages from {}: {}", direction.from,
                                   transport::LONG_HEADER_LINE));
            }
            return;
        }
        auto* body = std::get_if<FrameReader::Body>(&frame);
        if (!body) return;
        std::optional<Text> text;
        try {
            text = rewritten(direction, body->bytes);
            if (!text) return;
        } catch (const std::bad_alloc&) {
            // The body was held; what ran out was the room to check and rewrite it.
            dropped(direction, body->bytes.size(), "not enough memory to rewrite it");
            continue;
        }
        // The body is done with; only the text goes on.
        std::string().swap(body->bytes);
        if (!text->write_framed(output)) return;
    }
}

// A direction ends at whatever it throws, said if it can be: the other goes on, and the
// process ends as usual.
void relay_guarded(const Direction& direction, int input, int output) noexcept {
    std::string why;
    try {
        relay(direction, input, output);
        return;
    } catch (const std::exception& e) {
        try {
            why = fmt::format(": {}", e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    try {
        notice(fmt::format("stopped relaying messages from {}{}", direction.from, why));
    } catch (...) {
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
        relay_guarded(
            Direction{"the paired server", nullptr, PathMove(mirror->mirror, mirror->real)},
            output.get(), STDOUT_FILENO);
        done->set_value();
    });
    // Whatever happens below, the thread is joined or let go: a joinable thread destroyed
    // would end the process on the spot, leaving the paired server behind.
    struct LetGo {
        std::thread& thread;
        ~LetGo() {
            if (thread.joinable()) thread.detach();
        }
    } let_go{back};

    relay_guarded(Direction{"the editor", mirror.get(), PathMove(mirror->real, mirror->mirror)},
                  STDIN_FILENO, child->input());

    const int code = child->finish(GRACE);
    // A grandchild may still hold the paired server's output open; the proxy ends anyway.
    if (finished.wait_for(GRACE) == std::future_status::ready) back.join();
    return code;
}

} // namespace kiv_ls::proxy
