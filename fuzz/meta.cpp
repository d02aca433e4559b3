// Framework metadata: the input read as a metadata file (and, when it reads, written and read
// back to the same document), and the extractor over a framework root whose trigger guide,
// API stubs, helper library and directory trigger file all hold the input, with the text
// helpers it uses on the same bytes.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz_input.hpp"
#include "ide-kiv-meta/extract.hpp"
#include "ide-kiv-meta/types.hpp"

namespace extract = ide_kiv_meta::extract;
namespace types = ide_kiv_meta::types;
namespace fs = std::filesystem;

namespace {

void put(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A server and a client framework root below a temporary directory made once per process.
const fs::path& roots() {
    static const kiv_fuzz::TempDir dir("kiv-fuzz-meta");
    static const bool made = [] {
        put(dir.path() / "server/main/version.lua", "version = \"1.0.0\"\n");
        put(dir.path() / "client/main/version.lua", "version = \"1.0.0\"\n");
        return true;
    }();
    (void)made;
    return dir.path();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = kiv_fuzz::text(data, size);
    if (auto meta = types::read_meta(input)) {
        auto again = types::read_meta(types::write_meta(*meta));
        if (!again || !(*again == *meta)) std::abort();
    }

    const auto [line, rest] = kiv_fuzz::split(input);
    (void)extract::parse_tguide(input);
    (void)extract::dir_signature(input, "dev/触发/a.lua");
    (void)extract::register_signature(line);
    (void)extract::frequency_of(line);
    (void)extract::signature_from_text(input, "fuzz", types::Confidence::Low);

    const fs::path server = roots() / "server", client = roots() / "client";
    put(server / "main/tguide.lua", input);
    put(server / "doc/a.lua", input);
    put(server / "dev/触发/a.lua", input);
    put(server / "dev/公共/ZS/ZS_a.lua", input);
    put(client / "doc/a.lua", input);
    put(client / "dev/public/ZUI/ZUI_a.lua", input);
    (void)extract::export_with(server, client);
    return 0;
}
