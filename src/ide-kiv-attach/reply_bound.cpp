#include "ide-kiv-attach/reply_bound.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <string>

namespace ide_kiv_attach {

namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 3> HEAD_MEMBERS = {"id", "ok", "ev"};

// Keeps the head members of the top-level object and nothing else.
class HeadReader {
public:
    bool null() { return scalar(nullptr); }
    bool boolean(bool v) { return scalar(v); }
    bool number_integer(Json::number_integer_t v) { return scalar(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return scalar(v); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return scalar(v); }
    bool string(Json::string_t& v) { return depth_ == 1 ? scalar(std::move(v)) : depth_ > 0; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return open(); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return depth_ > 0 && open(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& k) {
        if (depth_ != 1) return true;
        key_ = std::move(k);
        head_.erase(key_); // a repeated member keeps its last value
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    Json take() { return std::move(head_); }

private:
    bool open() {
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    bool scalar(Json v) {
        if (depth_ == 1 &&
            std::find(HEAD_MEMBERS.begin(), HEAD_MEMBERS.end(), key_) != HEAD_MEMBERS.end())
            head_[key_] = std::move(v);
        return depth_ > 0;
    }

    std::size_t depth_ = 0;
    std::string key_;
    Json head_ = Json::object();
};

} // namespace

std::size_t count_values(std::string_view line) {
    std::size_t n = 1;
    bool in_string = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{' || c == ',') {
            ++n;
        }
    }
    return n;
}

std::optional<Json> read_head(std::string_view line) {
    // The library ends its input at a NUL byte; the full parse refuses such a line.
    if (line.find('\0') != std::string_view::npos) return std::nullopt;
    HeadReader reader;
    try {
        if (!Json::sax_parse(line.begin(), line.end(), &reader,
                             nlohmann::detail::input_format_t::json, /*strict=*/true,
                             /*ignore_comments=*/false))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return reader.take();
}

} // namespace ide_kiv_attach
