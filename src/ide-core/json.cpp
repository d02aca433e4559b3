#include "ide-core/json.hpp"

#include <fmt/format.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace ide_core::json {

namespace {

// Builds the value like nlohmann's own DOM builder, but refuses a repeated key (the
// default parser keeps the last silently) and nesting past the limit.
template <typename Json>
class StrictBuilder {
public:
    explicit StrictBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(typename Json::number_integer_t v) { return put(v); }
    bool number_unsigned(typename Json::number_unsigned_t v) { return put(v); }
    bool number_float(typename Json::number_float_t v, const typename Json::string_t&) { return put(v); }
    bool string(typename Json::string_t& v) { return put(std::move(v)); }
    bool binary(typename Json::binary_t& v) { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(typename Json::string_t& k) {
        Json* top = stack_.back();
        if (top->contains(k)) {
            error_ = fmt::format("duplicate key \"{}\"", k);
            return false;
        }
        slot_ = &(*top)[k];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        std::string_view what = ex.what();
        // Drop the "[json.exception.parse_error.101] " tag; the rest says where and why.
        if (auto end = what.find("] "); !what.empty() && what.front() == '[' && end != std::string_view::npos) {
            what.remove_prefix(end + 2);
        }
        error_ = std::string(what);
        return false;
    }

    Json& result() { return root_; }
    const std::string& error() const { return error_; }

private:
    template <typename V>
    Json* place(V&& v) {
        if (stack_.empty()) {
            root_ = Json(std::forward<V>(v));
            return &root_;
        }
        Json* top = stack_.back();
        if (top->is_array()) {
            top->emplace_back(std::forward<V>(v));
            return &top->back();
        }
        *slot_ = Json(std::forward<V>(v));
        return slot_;
    }

    template <typename V>
    bool put(V&& v) {
        place(std::forward<V>(v));
        return true;
    }

    bool open(Json container) {
        if (stack_.size() >= max_depth_) {
            error_ = fmt::format("nesting deeper than {} levels", max_depth_);
            return false;
        }
        // A container inside an array is only appended to while it is open, so the
        // pointer stays valid until it is closed.
        stack_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    std::size_t max_depth_;
    Json root_;
    std::vector<Json*> stack_;
    Json* slot_ = nullptr;
    std::string error_;
};

template <typename Json>
Result<Json> parse_with(std::string_view text, std::size_t max_depth) {
    StrictBuilder<Json> builder(max_depth);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false);
    } catch (const std::exception& e) {
        return fail(ErrorKind::InvalidInput, fmt::format("invalid JSON: {}", e.what()));
    }
    if (!ok) {
        std::string why = builder.error().empty() ? std::string("malformed input") : builder.error();
        return fail(ErrorKind::InvalidInput, fmt::format("invalid JSON: {}", why));
    }
    return std::move(builder.result());
}

}  // namespace

Result<nlohmann::json> parse_strict(std::string_view text, std::size_t max_depth) {
    return parse_with<nlohmann::json>(text, max_depth);
}

Result<nlohmann::ordered_json> parse_strict_ordered(std::string_view text, std::size_t max_depth) {
    return parse_with<nlohmann::ordered_json>(text, max_depth);
}

}  // namespace ide_core::json
