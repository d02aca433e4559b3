#include "ide-kiv-attach/reply_bound.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <unordered_map>
#include <utility>

#include "ide-core/json.hpp"
#include "ide-core/unicode.hpp"

namespace ide_kiv_attach {

namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 6> HEAD_MEMBERS = {"id",     "ok",       "ev",
                                                          "reason", "category", "text"};

// Whether a name holds a character above U+00FF: the parser gives valid UTF-8, whose lead
// bytes from 0xC4 on start such characters.
bool holds_wide_char(std::string_view name) {
    return std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) >= 0xC4; });
}

LeftOutName left_out_name(const std::string& name) {
    LeftOutName out;
    out.name = ide_core::unicode::truncate_chars(name, LeftOutName::KEPT_CHARS);
    out.cut = out.name.size() < name.size();
    out.is_text = holds_wide_char(name);
    return out;
}

// Keeps the head members of the top-level object, and the names of its lists and objects.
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
        ++member_;
        head_.members.erase(key_); // a repeated member keeps its last value
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    LineHead take() {
        // The first few left out, in the order their names first took a list or an object
        // that stayed one.
        std::vector<std::pair<std::uint64_t, const std::string*>> first;
        for (const auto& [name, at] : unread_) {
            auto pos = std::ranges::find_if(first, [&](const auto& f) { return f.first > at; });
            if (first.size() == LineHead::NAMED_LEFT_OUT && pos == first.end()) continue;
            first.emplace(pos, at, &name);
            if (first.size() > LineHead::NAMED_LEFT_OUT) first.pop_back();
        }
        for (const auto& f : first)
            head_.left_out.push_back(left_out_name(*f.second));
        head_.left_out_count = unread_.size();
        return std::move(head_);
    }

private:
    bool open() {
        // The name moves into the table: nothing at this level reads it again.
        if (depth_ == 1) unread_.try_emplace(std::move(key_), member_);
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    bool scalar(Json v) {
        if (depth_ != 1) return depth_ > 0;
        if (std::find(HEAD_MEMBERS.begin(), HEAD_MEMBERS.end(), key_) != HEAD_MEMBERS.end())
            head_.members[key_] = std::move(v);
        // A list or object given earlier under this name is not what the whole parse keeps.
        if (!unread_.empty()) unread_.erase(key_);
        return true;
    }

    std::size_t depth_ = 0;
    std::string key_;
    std::uint64_t member_ = 0; // which top-level member `key_` names
    // The top-level names whose value so far is a list or an object, each with the member
    // where that began.
    std::unordered_map<std::string, std::uint64_t> unread_;
    LineHead head_;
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

std::optional<LineHead> read_head(std::string_view line) {
    // As a whole line is read: a byte-order mark refused, a lone surrogate escape as U+FFFD.
    if (line.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    std::optional<std::string> replaced = ide_core::json::replace_lone_surrogates(line);
    if (replaced) line = *replaced;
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
