// kiv-ls: the language server an editor starts; the Language Server Protocol on standard
// input and output. One thread reads, answers requests in arrival order and handles
// notifications; other threads only ever send through the shared writer.

#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ide-core/json.hpp"
#include "ide-core/unicode.hpp"
#include "kiv-ls/lsp/left_out.hpp"
#include "kiv-ls/lsp/server.hpp"
#include "kiv-ls/lsp/transport.hpp"
#include "kiv-ls/proxy/proxy.hpp"
#include "kiv-ls/state.hpp"

namespace kiv_ls {

namespace {

using transport::FrameReader;

// Protocol messages nest no deeper; the bound keeps every walk over a value shallow.
constexpr std::size_t MAX_DEPTH = 128;

// One whole write per notice, so notices of different threads never interleave.
void notice(std::string_view text) {
    fmt::print(stderr, "kiv-ls: {}\n", text);
}

struct Incoming {
    std::string method;
    nlohmann::json params;
    std::optional<nlohmann::json> id;
};

// The params are moved out of the message, not copied: a document's text is a whole file.
Incoming classify(nlohmann::json&& message) {
    Incoming in;
    in.method = ide_core::json::str_of(message, "method").value_or("");
    if (message.is_object())
        if (auto params = message.find("params"); params != message.end())
            in.params = std::move(*params);
    if (const auto* id = ide_core::json::member(message, "id")) in.id = *id;
    return in;
}

transport::Reply answer(state::State& state, const Incoming& in) {
    try {
        return server::request(state, in.method, in.params);
    } catch (const std::exception& e) {
        notice(fmt::format("internal error in {}: {}", in.method, e.what()));
    } catch (...) {
        notice(fmt::format("internal error in {}", in.method));
    }
    return std::unexpected(transport::ResponseError{fmt::format("internal error in {}", in.method),
                                                    transport::REQUEST_FAILED});
}

// Reads and handles messages until the editor is done; the process's exit code.
int serve(int in_fd, const std::shared_ptr<transport::Out>& out) {
    state::State state(out);
    FrameReader reader(in_fd);
    bool shut_down = false;
    for (;;) {
        FrameReader::Frame frame = reader.next();
        if (std::holds_alternative<FrameReader::End>(frame)) return shut_down ? 0 : 1;
        if (const auto* failed = std::get_if<FrameReader::Failed>(&frame)) {
            // The other ways a frame breaks end as quietly as the protocol says; this one is
            // a bound of ours, and an editor that meets it must learn why.
            if (failed->long_line) notice(fmt::format("stopped: {}", transport::LONG_HEADER_LINE));
            return 1;
        }
        if (const auto* dropped = std::get_if<FrameReader::Dropped>(&frame)) {
            notice(
                fmt::format("dropped a message of {} bytes: larger than 1 GiB", dropped->length));
            continue;
        }
        // The body goes once it is parsed: it and the parsed message are each as large as a
        // document the message carries.
        std::optional<nlohmann::json> message;
        {
            const std::string body = std::move(std::get<FrameReader::Body>(frame).bytes);
            // The JSON reader would skip a byte-order mark; a message must not start with one.
            if (body.starts_with("\xEF\xBB\xBF")) return 1;
            // Editors send half a surrogate pair when a buffer splits one: U+FFFD in its place.
            auto parsed = transport::parse_body(body, MAX_DEPTH);
            if (!parsed) return 1;
            message = std::move(*parsed);
        }
        Incoming in = classify(std::move(*message));
        message.reset();
        if (in.id) {
            if (in.method.empty()) continue; // the editor answering, or no method at all
            if (in.method == "shutdown") {
                out->respond(*in.id, nullptr);
                shut_down = true;
            } else if (shut_down) {
                out->respond(*in.id, std::unexpected(transport::ResponseError{
                                         "server is shut down", transport::INVALID_REQUEST}));
            } else {
                out->respond(*in.id, answer(state, in));
            }
        } else if (in.method == "exit") {
            return shut_down ? 0 : 1;
        } else {
            server::handle_notification(state, in.method, std::move(in.params));
        }
    }
}

void log_variable_notice() {
    const char* log = std::getenv("KIV_LS_LOG");
    if (log && *log && ide_core::unicode::is_valid_utf8(log)) {
        notice("logging is not connected in this program; KIV_LS_LOG ignored");
    }
}

int run(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "luals-proxy") {
        return proxy::run(std::vector<std::string>(argv + 2, argv + argc));
    }
    log_variable_notice();
    auto out = std::make_shared<transport::Out>(STDOUT_FILENO);
    left_out::report_to(out);
    return serve(STDIN_FILENO, out);
}

} // namespace

} // namespace kiv_ls

int main(int argc, char** argv) {
    // A vanished editor must show up as a failed write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Blocks of 256 KiB or more (a large file's bytes, texts and tables, the findings of a
    // whole check) go back to the system when freed. Left to itself glibc raises this bound
    // after the first such free and takes them from the heaps, where the small blocks that
    // outlive them keep their pages resident. Each heap gives back its free top past 1 MiB:
    // a full check frees much on every thread, and a freed top would stay resident until
    // the trim after the check, which is when the peak has already been reached.
    ::mallopt(M_MMAP_THRESHOLD, 256 << 10);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
    int code = 1;
    try {
        code = kiv_ls::run(argc, argv);
    } catch (const std::exception& e) {
        kiv_ls::notice(fmt::format("stopped: {}", e.what()));
    } catch (...) {
        kiv_ls::notice("stopped");
    }
    std::fflush(stderr);
    // Background threads may still be using statics; nothing is torn down behind them.
    std::_Exit(code);
}
