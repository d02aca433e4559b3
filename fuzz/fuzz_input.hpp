#pragma once
// What every target shares: the input as text, a split of it into two texts at the first
// line feed (a pattern and a subject, a header and a body), and a temporary directory for the
// targets that read files.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace kiv_fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline std::pair<std::string_view, std::string_view> split(std::string_view input) {
    std::size_t nl = input.find('\n');
    if (nl == std::string_view::npos) return {input, {}};
    return {input.substr(0, nl), input.substr(nl + 1)};
}

// A fresh directory below the system's temporary one, removed with its contents when the
// object goes (a static's at exit; a process a finding ends leaves it behind).
class TempDir {
public:
    explicit TempDir(std::string_view prefix) {
        std::string dir = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
        if (!::mkdtemp(dir.data())) std::abort();
        path_ = dir;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace kiv_fuzz
