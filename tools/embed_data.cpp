// Turns a data file into a C++ source that holds its bytes.
//   kiv-embed-data json <in.json> <out.cpp> <symbol>   check the JSON parses, gzip it, embed
//   kiv-embed-data raw  <in>      <out.cpp> <symbol>   embed the bytes as they are
// The generated source defines `std::span<const std::uint8_t> kiv_data::<symbol>()`.
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

bool read_all(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool gzip(const std::string& in, std::string& out) {
    z_stream zs{};
    // 15 + 16: a gzip header and trailer rather than a bare zlib stream.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        return false;
    }
    out.resize(deflateBound(&zs, static_cast<uLong>(in.size())) + 64);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return rc == Z_STREAM_END;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: kiv-embed-data json|raw <in> <out.cpp> <symbol>\n";
        return 2;
    }
    std::string mode = argv[1], in_path = argv[2], out_path = argv[3], symbol = argv[4];
    std::string bytes;
    if (!read_all(in_path, bytes)) {
        std::cerr << "kiv-embed-data: cannot read " << in_path << "\n";
        return 1;
    }
    std::string payload;
    if (mode == "json") {
        if (!nlohmann::json::accept(bytes)) {
            std::cerr << "kiv-embed-data: " << in_path << " is not valid JSON\n";
            return 1;
        }
        if (!gzip(bytes, payload)) {
            std::cerr << "kiv-embed-data: gzip failed for " << in_path << "\n";
            return 1;
        }
    } else if (mode == "raw") {
        payload = std::move(bytes);
    } else {
        std::cerr << "kiv-embed-data: unknown mode " << mode << "\n";
        return 2;
    }

    std::ostringstream src;
    src << "// Generated from " << in_path << "; do not edit.\n"
        << "#include <cstdint>\n#include <span>\n\nnamespace kiv_data {\nnamespace {\n"
        << "alignas(16) const std::uint8_t BYTES[] = {";
    for (std::size_t i = 0; i < payload.size(); ++i) {
        if (i % 20 == 0) src << "\n   ";
        src << ' ' << static_cast<unsigned>(static_cast<unsigned char>(payload[i])) << ',';
    }
    if (payload.empty()) src << " 0";
    src << "\n};\n}  // namespace\n\n"
        << "std::span<const std::uint8_t> " << symbol << "() {\n"
        << "    return {BYTES, " << payload.size() << "u};\n}\n\n}  // namespace kiv_data\n";

    std::string tmp = out_path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << src.str();
        if (!out) {
            std::cerr << "kiv-embed-data: cannot write " << tmp << "\n";
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), out_path.c_str()) != 0) {
        std::cerr << "kiv-embed-data: cannot rename " << tmp << "\n";
        return 1;
    }
    return 0;
}
