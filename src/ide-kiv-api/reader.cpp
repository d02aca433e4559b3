#include "ide-kiv-api/reader.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ide_kiv_api::model {

namespace {

constexpr std::size_t MAX_DEPTH = 127;

// A parsed JSON value that keeps what nlohmann's own tree would lose: every
// member of an object in order, and how a number was written.
struct Node {
    struct Member;
    enum class Type : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    std::uint64_t number = 0;
    std::string text;
    std::vector<Node> items;
    std::vector<Member> members;
};
// Not a std::pair: clang refuses a pair of a type that is not complete yet.
struct Node::Member {
    std::string first;
    Node second;
};

// Builds a Node tree; refuses duplicate keys and nesting beyond MAX_DEPTH
// while parsing, so a bad document stops early.
class TreeBuilder {
public:
    using json = nlohmann::json;

    bool null() { return add(Node{}); }
    bool boolean(bool v) {
        Node n;
        n.type = Node::Type::Bool;
        n.boolean = v;
        return add(std::move(n));
    }
    bool number_integer(json::number_integer_t) {
        // nlohmann reports only numbers written with a minus sign here, "-0" too.
        Node n;
        n.type = Node::Type::Negative;
        return add(std::move(n));
    }
    bool number_unsigned(json::number_unsigned_t v) {
        Node n;
        n.type = Node::Type::Unsigned;
        n.number = v;
        return add(std::move(n));
    }
    bool number_float(json::number_float_t, const json::string_t&) {
        Node n;
        n.type = Node::Type::Float;
        return add(std::move(n));
    }
    bool string(json::string_t& v) {
        Node n;
        n.type = Node::Type::String;
        n.text = std::move(v);
        return add(std::move(n));
    }
    bool binary(json::binary_t&) { return fail("binary value"); }
    bool start_object(std::size_t) { return open(Node::Type::Object); }
    bool key(json::string_t& k) {
        Frame& f = stack_.back();
        if (f.node.members.size() >= LINEAR_KEYS) {
            if (f.keys.empty()) {
                for (const auto& m : f.node.members)
                    f.keys.insert(m.first);
            }
            if (!f.keys.insert(k).second) return fail(fmt::format("duplicate key \"{}\"", k));
        } else {
            for (const auto& m : f.node.members) {
                if (m.first == k) return fail(fmt::format("duplicate key \"{}\"", k));
            }
        }
        f.pending_key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::Type::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) {
        return fail(fmt::format("malformed JSON at byte {}: {}", position, e.what()));
    }

    Node take_root() { return std::move(root_); }
    const std::string& error() const { return error_; }

private:
    static constexpr std::size_t LINEAR_KEYS = 16;

    struct Frame {
        Node node;
        std::string pending_key;
        std::unordered_set<std::string> keys;
    };

    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    bool add(Node n) {
        if (stack_.empty()) {
            root_ = std::move(n);
            return true;
        }
        Frame& f = stack_.back();
        if (f.node.type == Node::Type::Object) {
            f.node.members.push_back({std::move(f.pending_key), std::move(n)});
            f.pending_key.clear();
        } else {
            f.node.items.push_back(std::move(n));
        }
        return true;
    }

    bool open(Node::Type type) {
        if (stack_.size() + 1 > MAX_DEPTH) return fail("nesting deeper than 127");
        stack_.emplace_back();
        stack_.back().node.type = type;
        return true;
    }

    bool close() {
        Node n = std::move(stack_.back().node);
        stack_.pop_back();
        return add(std::move(n));
    }

    std::vector<Frame> stack_;
    Node root_;
    std::string error_;
};

// ---- typed reading over the tree ----------------------------------------

// Failure carries a short description for the error text; nobody sees it.
struct Ctx {
    std::string error;
    bool fail(std::string message) {
        if (error.empty()) error = std::move(message);
        return false;
    }
};

enum class Presence : std::uint8_t { Required, Defaulted, Optional };

template <typename T> struct Field {
    std::string_view key;
    Presence presence;
    // Reads a non-null value into the record.
    std::function<bool(Ctx&, const Node&, T&)> read;
};

template <typename T>
bool read_record(Ctx& ctx, const Node& node, std::span<const Field<T>> fields, T& out,
                 std::string_view what) {
    auto take = [&](const Field<T>& f, const Node& value) {
        if (value.type == Node::Type::Null) {
            if (f.presence == Presence::Optional) return true;
            return ctx.fail(fmt::format("{}: null in \"{}\"", what, f.key));
        }
        return f.read(ctx, value, out);
    };
    if (node.type == Node::Type::Object) {
        std::vector<bool> seen(fields.size(), false);
        for (const auto& [key, value] : node.members) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key != key) continue;
                seen[i] = true;
                if (!take(fields[i], value)) return false;
                break;
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && fields[i].presence == Presence::Required) {
                return ctx.fail(fmt::format("{}: missing \"{}\"", what, fields[i].key));
            }
        }
        return true;
    }
    if (node.type == Node::Type::Array) {
        if (node.items.size() > fields.size()) {
            return ctx.fail(fmt::format("{}: {} positional values for {} fields", what,
                                        node.items.size(), fields.size()));
        }
        for (std::size_t i = 0; i < node.items.size(); ++i) {
            if (!take(fields[i], node.items[i])) return false;
        }
        for (std::size_t i = node.items.size(); i < fields.size(); ++i) {
            if (fields[i].presence == Presence::Required) {
                return ctx.fail(fmt::format("{}: missing \"{}\"", what, fields[i].key));
            }
        }
        return true;
    }
    return ctx.fail(fmt::format("{}: not an object or array", what));
}

bool read_text(Ctx& ctx, const Node& n, std::string& out) {
    if (n.type != Node::Type::String) return ctx.fail("expected a string");
    out = n.text;
    return true;
}

bool read_bool(Ctx& ctx, const Node& n, bool& out) {
    if (n.type != Node::Type::Bool) return ctx.fail("expected a boolean");
    out = n.boolean;
    return true;
}

bool read_u32(Ctx& ctx, const Node& n, std::uint32_t& out) {
    if (n.type != Node::Type::Unsigned || n.number > 0xFFFF'FFFFu) {
        return ctx.fail("expected an unsigned 32-bit integer");
    }
    out = static_cast<std::uint32_t>(n.number);
    return true;
}

// A string, or an object whose one key is that string with a null value.
template <typename E> bool read_enum(Ctx& ctx, const Node& n, E& out) {
    const std::string* text = nullptr;
    if (n.type == Node::Type::String) {
        text = &n.text;
    } else if (n.type == Node::Type::Object && n.members.size() == 1 &&
               n.members[0].second.type == Node::Type::Null) {
        text = &n.members[0].first;
    } else {
        return ctx.fail("expected an enumeration value");
    }
    auto v = from_string<E>(*text);
    if (!v) return ctx.fail(fmt::format("unknown enumeration value \"{}\"", *text));
    out = *v;
    return true;
}

template <typename T, typename ReadOne>
bool read_list(Ctx& ctx, const Node& n, std::vector<T>& out, ReadOne read_one) {
    if (n.type != Node::Type::Array) return ctx.fail("expected an array");
    out.clear();
    out.reserve(n.items.size());
    for (const Node& item : n.items) {
        T value{};
        if (!read_one(ctx, item, value)) return false;
        out.push_back(std::move(value));
    }
    return true;
}

// Field readers for members of each type.
template <typename T> auto text_field(std::string T::*m) {
    return [m](Ctx& ctx, const Node& n, T& r) { return read_text(ctx, n, r.*m); };
}
template <typename T> auto opt_text_field(std::optional<std::string> T::*m) {
    return [m](Ctx& ctx, const Node& n, T& r) {
        std::string s;
        if (!read_text(ctx, n, s)) return false;
        r.*m = std::move(s);
        return true;
    };
}
template <typename T> auto bool_field(bool T::*m) {
    return [m](Ctx& ctx, const Node& n, T& r) { return read_bool(ctx, n, r.*m); };
}
template <typename T> auto u32_field(std::uint32_t T::*m) {
    return [m](Ctx& ctx, const Node& n, T& r) { return read_u32(ctx, n, r.*m); };
}
template <typename T> auto opt_u32_field(std::optional<std::uint32_t> T::*m) {
    return [m](Ctx& ctx, const Node& n, T& r) {
        std::uint32_t v = 0;
        if (!read_u32(ctx, n, v)) return false;
        r.*m = v;
        return true;
    };
}
template <typename T, typename E> auto enum_field(E T::*m) {
    return [m](Ctx& ctx, const Node& n, T& r) { return read_enum(ctx, n, r.*m); };
}
template <typename T, typename E> auto opt_enum_field(std::optional<E> T::*m) {
    return [m](Ctx& ctx, const Node& n, T& r) {
        E v{};
        if (!read_enum(ctx, n, v)) return false;
        r.*m = v;
        return true;
    };
}
template <typename T> auto text_list_field(std::vector<std::string> T::*m) {
    return [m](Ctx& ctx, const Node& n, T& r) { return read_list(ctx, n, r.*m, read_text); };
}

constexpr auto REQ = Presence::Required;
constexpr auto DEF = Presence::Defaulted;
constexpr auto OPT = Presence::Optional;

bool read_param(Ctx& ctx, const Node& n, Param& out) {
    static const Field<Param> fields[] = {
        {"name", REQ, text_field(&Param::name)},
        {"ty", DEF, text_field(&Param::ty)},
        {"desc", DEF, text_field(&Param::desc)},
        {"optional", DEF, bool_field(&Param::optional)},
        {"refKind", OPT, opt_enum_field(&Param::ref_kind)},
        {"refBy", OPT, opt_enum_field(&Param::ref_by)},
        {"refList", DEF, bool_field(&Param::ref_list)},
    };
    return read_record<Param>(ctx, n, fields, out, "Param");
}

bool read_also(Ctx& ctx, const Node& n, AlsoPage& out) {
    static const Field<AlsoPage> fields[] = {
        {"title", REQ, text_field(&AlsoPage::title)},
        {"url", OPT, opt_text_field(&AlsoPage::url)},
    };
    return read_record<AlsoPage>(ctx, n, fields, out, "AlsoPage");
}

bool read_since(Ctx& ctx, const Node& n, ApiSince& out) {
    static const Field<ApiSince> fields[] = {
        {"date", REQ, text_field(&ApiSince::date)},
        {"version", DEF, text_field(&ApiSince::version)},
        {"source", REQ, enum_field(&ApiSince::source)},
    };
    return read_record<ApiSince>(ctx, n, fields, out, "ApiSince");
}

bool read_change(Ctx& ctx, const Node& n, ApiChange& out) {
    static const Field<ApiChange> fields[] = {
        {"date", REQ, text_field(&ApiChange::date)},
        {"version", DEF, text_field(&ApiChange::version)},
        {"kind", REQ, enum_field(&ApiChange::kind)},
        {"text", REQ, text_field(&ApiChange::text)},
    };
    return read_record<ApiChange>(ctx, n, fields, out, "ApiChange");
}

bool read_entry(Ctx& ctx, const Node& n, ApiEntry& out) {
    static const Field<ApiEntry> fields[] = {
        {"name", REQ, text_field(&ApiEntry::name)},
        {"side", REQ, enum_field(&ApiEntry::side)},
        {"kind", REQ, enum_field(&ApiEntry::kind)},
        {"source", REQ, enum_field(&ApiEntry::source)},
        {"category", DEF, text_field(&ApiEntry::category)},
        {"title", DEF, text_field(&ApiEntry::title)},
        {"signature", DEF, text_field(&ApiEntry::signature)},
        {"params", DEF,
         [](Ctx& c, const Node& v, ApiEntry& e) { return read_list(c, v, e.params, read_param); }},
        {"returns", DEF,
         [](Ctx& c, const Node& v, ApiEntry& e) { return read_list(c, v, e.returns, read_param); }},
        {"description", DEF, text_field(&ApiEntry::description)},
        {"examples", DEF, text_list_field(&ApiEntry::examples)},
        {"url", OPT, opt_text_field(&ApiEntry::url)},
        {"pageId", OPT, opt_u32_field(&ApiEntry::page_id)},
        {"file", OPT, opt_text_field(&ApiEntry::file)},
        {"line", OPT, opt_u32_field(&ApiEntry::line)},
        {"template", DEF, bool_field(&ApiEntry::is_template)},
        {"also", DEF,
         [](Ctx& c, const Node& v, ApiEntry& e) { return read_list(c, v, e.also, read_also); }},
        {"resultEvents", DEF, text_list_field(&ApiEntry::result_events)},
        {"since", OPT,
         [](Ctx& c, const Node& v, ApiEntry& e) {
             ApiSince s;
             if (!read_since(c, v, s)) return false;
             e.since = std::move(s);
             return true;
         }},
        {"changes", DEF,
         [](Ctx& c, const Node& v, ApiEntry& e) {
             return read_list(c, v, e.changes, read_change);
         }},
    };
    return read_record<ApiEntry>(ctx, n, fields, out, "ApiEntry");
}

bool read_ghost(Ctx& ctx, const Node& n, Ghost& out) {
    static const Field<Ghost> fields[] = {
        {"name", REQ, text_field(&Ghost::name)},     {"side", OPT, opt_enum_field(&Ghost::side)},
        {"object", DEF, bool_field(&Ghost::object)}, {"level", REQ, enum_field(&Ghost::level)},
        {"reason", REQ, text_field(&Ghost::reason)}, {"fix", OPT, opt_text_field(&Ghost::fix)},
    };
    return read_record<Ghost>(ctx, n, fields, out, "Ghost");
}

bool read_release(Ctx& ctx, const Node& n, ApiRelease& out) {
    static const Field<ApiRelease> fields[] = {
        {"date", REQ, text_field(&ApiRelease::date)},
        {"client", REQ, text_field(&ApiRelease::client)},
        {"server", REQ, text_field(&ApiRelease::server)},
    };
    return read_record<ApiRelease>(ctx, n, fields, out, "ApiRelease");
}

bool read_const(Ctx& ctx, const Node& n, ApiConst& out) {
    static const Field<ApiConst> fields[] = {
        {"name", REQ, text_field(&ApiConst::name)}, {"group", REQ, text_field(&ApiConst::group)},
        {"side", REQ, enum_field(&ApiConst::side)}, {"value", DEF, text_field(&ApiConst::value)},
        {"desc", DEF, text_field(&ApiConst::desc)}, {"url", OPT, opt_text_field(&ApiConst::url)},
    };
    return read_record<ApiConst>(ctx, n, fields, out, "ApiConst");
}

bool read_global(Ctx& ctx, const Node& n, ApiGlobal& out) {
    static const Field<ApiGlobal> fields[] = {
        {"name", REQ, text_field(&ApiGlobal::name)}, {"side", REQ, enum_field(&ApiGlobal::side)},
        {"kind", REQ, enum_field(&ApiGlobal::kind)}, {"value", DEF, text_field(&ApiGlobal::value)},
        {"file", REQ, text_field(&ApiGlobal::file)}, {"line", REQ, u32_field(&ApiGlobal::line)},
    };
    return read_record<ApiGlobal>(ctx, n, fields, out, "ApiGlobal");
}

bool read_data(Ctx& ctx, const Node& n, ApiData& out) {
    static const Field<ApiData> fields[] = {
        {"schema", REQ, u32_field(&ApiData::schema)},
        {"doc_snapshot", REQ, text_field(&ApiData::doc_snapshot)},
        {"entries", REQ,
         [](Ctx& c, const Node& v, ApiData& d) { return read_list(c, v, d.entries, read_entry); }},
        {"ghosts", REQ,
         [](Ctx& c, const Node& v, ApiData& d) { return read_list(c, v, d.ghosts, read_ghost); }},
        {"releases", DEF,
         [](Ctx& c, const Node& v, ApiData& d) {
             return read_list(c, v, d.releases, read_release);
         }},
        {"consts", DEF,
         [](Ctx& c, const Node& v, ApiData& d) { return read_list(c, v, d.consts, read_const); }},
        {"globals", DEF,
         [](Ctx& c, const Node& v, ApiData& d) { return read_list(c, v, d.globals, read_global); }},
    };
    return read_record<ApiData>(ctx, n, fields, out, "ApiData");
}

ide_core::Result<Node> parse_tree(std::string_view json_text) {
    // nlohmann would skip a byte-order mark; the document may not start with one.
    std::size_t i = 0;
    while (i < json_text.size() && (json_text[i] == ' ' || json_text[i] == '\t' ||
                                    json_text[i] == '\n' || json_text[i] == '\r')) {
        ++i;
    }
    if (i == json_text.size() || (json_text[i] != '{' && json_text[i] != '[')) {
        return ide_core::fail(ide_core::ErrorKind::InvalidInput,
                              "API document: the top-level value is not an object or array");
    }
    TreeBuilder builder;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(json_text.begin(), json_text.end(), &builder,
                                       nlohmann::json::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        return ide_core::fail(ide_core::ErrorKind::InvalidInput,
                              fmt::format("API document: {}", e.what()));
    }
    if (!ok) {
        return ide_core::fail(ide_core::ErrorKind::InvalidInput,
                              fmt::format("API document: {}", builder.error().empty()
                                                                  ? "malformed JSON"
                                                                  : builder.error()));
    }
    return builder.take_root();
}

} // namespace

ide_core::Result<ApiData> read_api_data(std::string_view json_text) {
    try {
        auto tree = parse_tree(json_text);
        if (!tree) return std::unexpected(tree.error());
        Ctx ctx;
        ApiData data;
        if (!read_data(ctx, *tree, data)) {
            return ide_core::fail(ide_core::ErrorKind::InvalidInput,
                                  fmt::format("API document: {}", ctx.error));
        }
        return data;
    } catch (const std::exception& e) {
        return ide_core::fail(ide_core::ErrorKind::InvalidInput,
                              fmt::format("API document: {}", e.what()));
    }
}

} // namespace ide_kiv_api::model
