// The language server in process: the input is what the editor writes to its standard input,
// read through the server's framing and handled message by message as the program does,
// against a small generated project loaded once. Every message body that reads as JSON also
// goes through the pairing proxy's path mapping and the URI helpers. Seeds name their files
// below "file:///kiv-fuzz-project/": the proxy's mapping moves that onto the project's root
// (and a copy of each message to a mirror root and back) before the server sees the message.
//
// Each input gets a fresh state holding a copy of the loaded project (the model copied, the
// rest shared read-only), so no run depends on the ones before. The load itself ran once, with
// the diagnostics worker it starts; that worker is stopped and waited for before the first
// input (it would otherwise check on in the background, outlive the fuzzer's exit and race with
// every later run). So "initialized" is passed over (it would load whatever root "initialize"
// named), and after "initialize" the project's root is put back.
#include <sys/mman.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <memory>

#include <tbb/global_control.h>

#include "fuzz_input.hpp"
#include "ide-core/json.hpp"
#include "kiv-ls/lsp/server.hpp"
#include "kiv-ls/lsp/transport.hpp"
#include "kiv-ls/lsp/uri.hpp"
#include "kiv-ls/proxy/proxy_paths.hpp"
#include "kiv-ls/state.hpp"
#include "project.hpp"

namespace ls = kiv_ls;
namespace json = ide_core::json;

namespace {

// As the program bounds it.
constexpr std::size_t MAX_DEPTH = 128;
constexpr std::string_view MIRROR = "/tmp/kiv-fuzz-mirror";
constexpr std::string_view PLACEHOLDER = "/kiv-fuzz-project";

struct Loaded {
    std::shared_ptr<ls::transport::Out> out;
    ls::state::Loaded loaded;
    std::string root;
    int input = -1;
};

const Loaded& loaded() {
    static const Loaded made = [] {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const int input = ::memfd_create("kiv-ls-fuzz", MFD_CLOEXEC);
        if (null < 0 || input < 0) std::abort();
        auto out = std::make_shared<ls::transport::Out>(null);
        ls::state::State state(out);
        const std::string root = kiv_fuzz::project().root.string();
        (void)ls::server::request(
            state, "initialize", {{"processId", nullptr}, {"rootUri", ls::uri::path_to_uri(root)}});
        ls::server::notification(state, "initialized", nlohmann::json::object());
        if (!state.loaded || !state.worker) std::abort();
        // The worker ends when its last handle goes; waiting lets no pass outlive this.
        auto finished = state.worker->finished();
        state.worker.reset();
        finished.wait();
        return Loaded{out, std::move(*state.loaded), root, input};
    }();
    return made;
}

// A body's trip through the pairing proxy and the URI helpers: onto the project's root, and a
// copy from there to a mirror root and back.
void map_paths(nlohmann::json& message, const std::string& root) {
    ls::proxy::map_paths(message, PLACEHOLDER, root);
    nlohmann::json there = message;
    ls::proxy::map_paths(there, root, MIRROR);
    ls::proxy::map_paths(there, MIRROR, root);
    const nlohmann::json* params = json::member(message, "params");
    const nlohmann::json* doc = params ? json::member(*params, "textDocument") : nullptr;
    if (auto uri = doc ? json::str_of(*doc, "uri") : std::nullopt) {
        if (auto path = ls::uri::uri_to_path(*uri)) {
            (void)ls::uri::uri_to_path(ls::uri::lsp_uri(*path));
            (void)ls::uri::path_to_uri(*path);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One worker thread: the fuzzer runs a process per core, and each spreading the model's
    // passes over every core would only crowd them.
    static tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    (void)loaded();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Loaded& base = loaded();
    if (::ftruncate(base.input, 0) != 0 ||
        ::pwrite(base.input, data, size, 0) != static_cast<ssize_t>(size) ||
        ::lseek(base.input, 0, SEEK_SET) != 0)
        std::abort();

    ls::state::State state(base.out);
    state.root = base.root;
    state.loaded.emplace(base.loaded);
    ls::transport::FrameReader reader(base.input);
    bool shut_down = false;
    for (;;) {
        auto frame = reader.next();
        if (!std::holds_alternative<ls::transport::FrameReader::Body>(frame)) {
            if (std::holds_alternative<ls::transport::FrameReader::Dropped>(frame)) continue;
            break;
        }
        const std::string& body = std::get<ls::transport::FrameReader::Body>(frame).bytes;
        if (body.starts_with("\xEF\xBB\xBF")) break;
        // The program's bulk decoding of long strings, with a short threshold so that the
        // fuzzer reaches it, must read every body as the library does.
        auto message = ls::transport::parse_body(body, MAX_DEPTH, 4);
        auto library = json::parse_bounded(body, MAX_DEPTH, json::LoneSurrogate::Replace);
        if (message.has_value() != library.has_value() ||
            (message ? *message != *library : message.error().message != library.error().message))
            std::abort();
        if (!message) break;
        map_paths(*message, base.root);

        const std::string method = json::str_of(*message, "method").value_or("");
        const nlohmann::json params = json::member_or_null(*message, "params");
        const nlohmann::json* id = json::member(*message, "id");
        // The program answers an exception with an error and goes on; so does this.
        try {
            if (id) {
                if (method.empty()) continue;
                if (method == "shutdown") {
                    base.out->respond(*id, nullptr);
                    shut_down = true;
                } else if (!shut_down) {
                    base.out->respond(*id, ls::server::request(state, method, params));
                    state.root = base.root;
                }
            } else if (method == "exit") {
                break;
            } else if (method != "initialized") {
                ls::server::notification(state, method, params);
            }
        } catch (...) {
        }
    }
    // The worker is never started here, so nothing outlives the state; the TXT services it
    // may have started join their threads as it goes.
    if (state.worker) std::abort();
    return 0;
}
