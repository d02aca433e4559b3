#include "ide-kiv-attach/reply_bound.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

std::uint64_t name_hash(std::string_view name) {
    return std::hash<std::string_view>{}(name);
}

// The top-level names of a line, each with whether its value so far is a list or an object.
// Only a hash of each is kept, in an open-addressed table of 8 bytes a slot: a line may hold
// millions of names, some of megabytes. (Two names of one line with equal 63-bit hashes
// would be counted as one.)
class NameTable {
public:
    NameTable() : slots_(16) {}

    void container(std::uint64_t hash) {
        std::uint64_t& slot = find(key_of(hash));
        if (slot == 0) {
            slot = key_of(hash) | 1;
            ++used_;
            ++containers_;
            if (used_ * 4 > slots_.size() * 3) grow();
        } else if ((slot & 1) == 0) {
            slot |= 1;
            ++containers_;
        }
    }
    void scalar(std::uint64_t hash) {
        std::uint64_t& slot = find(key_of(hash));
        if ((slot & 1) != 0) {
            slot &= ~std::uint64_t{1};
            --containers_;
        }
    }
    bool is_container(std::uint64_t hash) const { return (slots_[place(key_of(hash))] & 1) != 0; }
    std::size_t containers() const { return containers_; }

private:
    // The low bit marks a container; 0 marks an empty slot.
    static std::uint64_t key_of(std::uint64_t hash) {
        hash &= ~std::uint64_t{1};
        return hash == 0 ? 2 : hash;
    }
    // The slot holding `key`, else the empty one where it would go.
    std::size_t place(std::uint64_t key) const {
        const std::size_t mask = slots_.size() - 1;
        // The low bit is the mark, always clear in `key`: the place comes from the bits above.
        for (std::size_t i = (key >> 1) & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0 || (slot & ~std::uint64_t{1}) == key) return i;
        }
    }
    std::uint64_t& find(std::uint64_t key) { return slots_[place(key)]; }
    void grow() {
        std::vector<std::uint64_t> old(slots_.size() * 2);
        old.swap(slots_);
        for (std::uint64_t slot : old)
            if (slot != 0) find(slot & ~std::uint64_t{1}) = slot;
    }

    std::vector<std::uint64_t> slots_; // a power of two, at most three quarters used
    std::size_t used_ = 0;
    std::size_t containers_ = 0;
};

// The first names of the line, in line order, that opened a list or an object.
struct FirstNames {
    std::vector<std::pair<std::uint64_t, LeftOutName>> names;

    bool has(std::uint64_t hash) const {
        return std::ranges::any_of(names, [&](const auto& n) { return n.first == hash; });
    }
    bool full() const { return names.size() == LineHead::NAMED_LEFT_OUT; }
    void add(std::uint64_t hash, const std::string& name) {
        if (!full() && !has(hash)) names.emplace_back(hash, left_out_name(name));
    }
};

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
        head_.members.erase(key_); // a repeated member keeps its last value
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    LineHead& head() { return head_; }
    const NameTable& names() const { return names_; }
    FirstNames& first() { return first_; }

private:
    bool open() {
        if (depth_ == 1) {
            const std::uint64_t hash = name_hash(key_);
            names_.container(hash);
            first_.add(hash, key_);
        }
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
        if (names_.containers() > 0) names_.scalar(name_hash(key_));
        return true;
    }

    std::size_t depth_ = 0;
    std::string key_;
    NameTable names_;
    FirstNames first_;
    LineHead head_;
};

// A second reading, for when a name among the first few ended as a scalar: the first names,
// in line order, whose last value is a list or an object. Stops once it has them.
class NameReader {
public:
    explicit NameReader(const NameTable& table) : table_(table) {}

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
    bool string(Json::string_t&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return open(); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& k) {
        if (depth_ == 1) key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    FirstNames take() { return std::move(first_); }

private:
    bool open() {
        if (depth_ == 1) {
            const std::uint64_t hash = name_hash(key_);
            if (table_.is_container(hash)) first_.add(hash, key_);
            if (first_.full()) return false;
        }
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    const NameTable& table_;
    std::size_t depth_ = 0;
    std::string key_;
    FirstNames first_;
};

template <typename Reader> bool read_through(std::string_view line, Reader& reader) {
    try {
        return Json::sax_parse(line.begin(), line.end(), &reader,
                               nlohmann::detail::input_format_t::json, /*strict=*/true,
                               /*ignore_comments=*/false);
    } catch (const std::exception&) {
        return false;
    }
}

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
    if (!read_through(line, reader)) return std::nullopt;
    LineHead& head = reader.head();
    const NameTable& table = reader.names();
    head.left_out_count = table.containers();
    FirstNames first = std::move(reader.first());
    std::erase_if(first.names, [&](const auto& n) { return !table.is_container(n.first); });
    const std::size_t named = std::min(head.left_out_count, LineHead::NAMED_LEFT_OUT);
    if (first.names.size() < named) {
        NameReader again(table);
        (void)read_through(line, again); // stopped on purpose once it has them
        first = again.take();
    }
    for (auto& n : first.names)
        head.left_out.push_back(std::move(n.second));
    return std::move(head);
}

} // namespace ide_kiv_attach
