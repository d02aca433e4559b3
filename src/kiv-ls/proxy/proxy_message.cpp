#include "kiv-ls/proxy/proxy_message.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ide-core/unicode.hpp"
#include "ide-vfs/path.hpp"
#include "kiv-ls/lsp/transport.hpp"

namespace kiv_ls::proxy {

namespace {

constexpr std::size_t NONE = std::string_view::npos;
constexpr std::uint32_t NO_SLOT = UINT32_MAX;

// Blocks of a large text; the first is sized to what is expected, with room for paths that
// get longer, and moves to grow until it is a block.
constexpr std::size_t BLOCK = std::size_t{1} << 20;
constexpr std::size_t SMALLEST = 256;
// "Content-Length: " with 20 digits and "\r\n\r\n".
constexpr std::size_t HEADER_ROOM = 40;
// Enough of a string's decoded text to tell a candidate path (PathMove::candidate).
constexpr std::size_t LEAD = 7;

// Integers of up to this many digits are written as they are read: they fit the library's
// 64-bit integers, and it writes them back digit for digit.
constexpr std::size_t PLAIN_DIGITS = 18;

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_ws(std::string_view s, std::size_t at) {
    while (at < s.size() && is_ws(s[at]))
        ++at;
    return at;
}

using transport::hex4;
using transport::string_end;

bool is_high(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Whether the bytes between a string's quotes read as the library reads them: no control
// byte, UTF-8, only its escapes, four hex digits after \u. Escapes are ASCII, so the UTF-8
// of the whole is that of the runs between them.
bool valid_string(std::string_view raw) {
    unsigned char low = 0, high = 0;
    for (const char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        low |= static_cast<unsigned char>(b < 0x20);
        high |= b;
    }
    if (low != 0) return false;
    if ((high & 0x80) != 0 && !ide_core::unicode::is_valid_utf8(raw)) return false;
    for (std::size_t at = raw.find('\\'); at != NONE; at = raw.find('\\', at)) {
        if (at + 1 >= raw.size()) return false;
        const char e = raw[at + 1];
        if (e == 'u') {
            if (!hex4(raw, at + 2)) return false;
            at += 6;
        } else if (std::string_view("\"\\/bfnrt").find(e) != NONE) {
            at += 2;
        } else {
            return false;
        }
    }
    return true;
}

// The code point of the \u escape at `at` (the backslash) and the bytes it takes: a pair of
// surrogate escapes is one code point, half of one alone is U+FFFD.
char32_t escaped_code_point(std::string_view raw, std::size_t at, std::size_t& taken) {
    char32_t unit = *hex4(raw, at + 2);
    taken = 6;
    if (is_high(unit) && raw.substr(at + 6, 2) == "\\u") {
        if (auto low = hex4(raw, at + 8); low && is_low(*low)) {
            taken = 12;
            return 0x10000 + ((unit - 0xD800) << 10) + (*low - 0xDC00);
        }
    }
    if (is_high(unit) || is_low(unit)) return 0xFFFD;
    return unit;
}

char unescaped(char e) {
    switch (e) {
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return e; // '"', '\\' and '/'
    }
}

// The value of a checked string's contents; decoding stops once `limit` bytes are out.
std::string decode(std::string_view raw, std::size_t limit = NONE) {
    std::string out;
    for (std::size_t at = 0; at < raw.size() && out.size() < limit;) {
        const std::size_t slash = raw.find('\\', at);
        const std::size_t run = (slash == NONE ? raw.size() : slash) - at;
        out.append(raw.substr(at, std::min(run, limit - out.size())));
        if (slash == NONE) break;
        if (raw[slash + 1] == 'u') {
            std::size_t taken = 0;
            ide_core::unicode::append_utf8(out, escaped_code_point(raw, slash, taken));
            at = slash + taken;
        } else {
            out += unescaped(raw[slash + 1]);
            at = slash + 2;
        }
    }
    return out;
}

// The end of the number token at `at`; NONE when none starts there.
std::size_t number_end(std::string_view s, std::size_t at) {
    const auto digit = [&](std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
    std::size_t i = at;
    if (i < s.size() && s[i] == '-') ++i;
    if (!digit(i)) return NONE;
    if (s[i] == '0') {
        ++i;
    } else {
        while (digit(i))
            ++i;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digit(i)) return NONE;
        while (digit(i))
            ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digit(i)) return NONE;
        while (digit(i))
            ++i;
    }
    return i;
}

// An integer the library keeps and writes back as it is ("-0" reads as 0).
bool plain_integer(std::string_view token) {
    if (token.find_first_of(".eE") != NONE) return false;
    const bool negative = token.starts_with('-');
    if (negative && token == "-0") return false;
    return token.size() - (negative ? 1 : 0) <= PLAIN_DIGITS;
}

// What the library makes of any other number: its own text for it, or none when it refuses
// it (a value past the range of a double).
std::optional<std::string> library_number(std::string_view token) {
    const auto value = nlohmann::json::parse(token.begin(), token.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value.dump();
}

std::size_t literal_end(std::string_view s, std::size_t at) {
    for (std::string_view word : {"true", "false", "null"})
        if (s.substr(at, word.size()) == word) return at + word.size();
    return NONE;
}

// The end of the scalar (string, number or literal) at `at` in a checked body.
std::size_t scalar_end(std::string_view s, std::size_t at) {
    if (s[at] == '"') return string_end(s, at) + 1;
    if (s[at] == 't' || s[at] == 'f' || s[at] == 'n') return literal_end(s, at);
    return number_end(s, at);
}

void put_code_point(Text& out, char32_t cp) {
    switch (cp) {
    case '\b':
        return out.append("\\b");
    case '\t':
        return out.append("\\t");
    case '\n':
        return out.append("\\n");
    case '\f':
        return out.append("\\f");
    case '\r':
        return out.append("\\r");
    case '"':
        return out.append("\\\"");
    case '\\':
        return out.append("\\\\");
    default:
        break;
    }
    if (cp < 0x20) {
        constexpr char HEX[] = "0123456789abcdef";
        const char escape[] = {'\\', 'u', '0', '0', HEX[cp >> 4], HEX[cp & 0xF]};
        return out.append(std::string_view(escape, sizeof escape));
    }
    std::string utf8; // four bytes at most: no allocation
    ide_core::unicode::append_utf8(utf8, cp);
    out.append(utf8);
}

// A checked string's contents as the library writes its value: raw UTF-8, the short
// escapes, other control characters as \u00xx, "/" unescaped.
void put_canonical(Text& out, std::string_view raw) {
    for (std::size_t at = 0;;) {
        const std::size_t slash = raw.find('\\', at);
        out.append(raw.substr(at, slash == NONE ? NONE : slash - at));
        if (slash == NONE) return;
        const char e = raw[slash + 1];
        if (e == 'u') {
            std::size_t taken = 0;
            put_code_point(out, escaped_code_point(raw, slash, taken));
            at = slash + taken;
        } else {
            put_code_point(out, static_cast<unsigned char>(unescaped(e)));
            at = slash + 2;
        }
    }
}

// A decoded UTF-8 text, quoted as the library writes it.
void put_quoted(Text& out, std::string_view text) {
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto b = static_cast<unsigned char>(text[at]);
        if (b >= 0x20 && b != '"' && b != '\\') continue;
        out.append(text.substr(run, at - run));
        put_code_point(out, b);
        run = at + 1;
    }
    out.append(text.substr(run));
    out.push_back('"');
}

} // namespace

// ---- Text

Text::Text(std::size_t expected) : expected_(expected) {}

void Text::grow() {
    if (blocks_.empty()) {
        const std::size_t capacity = std::min(std::max(expected_ + expected_ / 8, SMALLEST), BLOCK);
        blocks_.push_back({std::make_unique_for_overwrite<char[]>(HEADER_ROOM + capacity),
                           HEADER_ROOM, capacity});
        cursor_ = blocks_.back().bytes.get() + HEADER_ROOM;
        room_ = capacity;
        return;
    }
    Block& last = blocks_.back();
    if (blocks_.size() == 1 && last.capacity < BLOCK) {
        // A small text that outgrew its guess stays one block, so it still goes out in one
        // write, and never takes a whole block (a mapping of its own) for a few bytes.
        const std::size_t used = last.capacity - room_;
        const std::size_t capacity = std::min(last.capacity * 2, BLOCK);
        auto bytes = std::make_unique_for_overwrite<char[]>(last.start + capacity);
        std::memcpy(bytes.get() + last.start, last.bytes.get() + last.start, used);
        last = {std::move(bytes), last.start, capacity};
        cursor_ = last.bytes.get() + last.start + used;
        room_ = capacity - used;
        return;
    }
    blocks_.push_back({std::make_unique_for_overwrite<char[]>(BLOCK), 0, BLOCK});
    cursor_ = blocks_.back().bytes.get();
    room_ = BLOCK;
}

std::size_t Text::used(const Block& block) const {
    return &block == &blocks_.back() ? block.capacity - room_ : block.capacity;
}

void Text::append(std::string_view bytes) {
    while (!bytes.empty()) {
        if (room_ == 0) grow();
        const std::size_t n = std::min(room_, bytes.size());
        std::memcpy(cursor_, bytes.data(), n);
        cursor_ += n;
        room_ -= n;
        bytes.remove_prefix(n);
    }
}

std::size_t Text::size() const {
    std::size_t total = 0;
    for (const Block& block : blocks_)
        total += used(block);
    return total;
}

bool Text::write_framed(int fd) {
    if (blocks_.empty()) grow();
    const std::string header = fmt::format("Content-Length: {}\r\n\r\n", size());
    Block& first = blocks_.front();
    char* head = first.bytes.get() + first.start - header.size();
    std::memcpy(head, header.data(), header.size());
    // Small messages go out in one write, as they did when framed whole.
    if (!ide_vfs::path::write_all(fd, std::string_view(head, header.size() + used(first))))
        return false;
    for (std::size_t i = 1; i < blocks_.size(); ++i) {
        if (!ide_vfs::path::write_all(fd,
                                      std::string_view(blocks_[i].bytes.get(), used(blocks_[i]))))
            return false;
        blocks_[i - 1].bytes.reset(); // written: the rest of a large message needs no more
    }
    return true;
}

// ---- reading

std::optional<Message> Message::read(std::string_view s, std::size_t max_depth) {
    // Places are kept in 32 bits; the frame reader's bound is far below.
    if (s.size() >= NO_SLOT) return std::nullopt;
    struct Open {
        bool object;
        std::uint32_t slot;
    };
    std::vector<Slot> slots;
    std::vector<Open> open;
    open.reserve(std::min<std::size_t>(max_depth, 256));
    // After a '{' or ',' of an object: the key, the ':' and the blanks up to the value.
    const auto key = [&](std::size_t& at) {
        if (at >= s.size() || s[at] != '"') return false;
        const std::size_t end = string_end(s, at);
        if (end == NONE || !valid_string(s.substr(at + 1, end - at - 1))) return false;
        at = skip_ws(s, end + 1);
        if (at >= s.size() || s[at] != ':') return false;
        at = skip_ws(s, at + 1);
        return true;
    };
    std::size_t at = skip_ws(s, 0);
    for (;;) {
        // A value starts at `at`.
        if (at >= s.size()) return std::nullopt;
        const char c = s[at];
        bool closing = false;
        if (c == '{' || c == '[') {
            if (open.size() >= max_depth) return std::nullopt;
            std::uint32_t slot = NO_SLOT;
            if (!open.empty() && open.back().object) {
                slot = static_cast<std::uint32_t>(slots.size());
                slots.push_back({});
            }
            open.push_back({c == '{', slot});
            at = skip_ws(s, at + 1);
            if (at < s.size() && s[at] == (c == '{' ? '}' : ']')) {
                closing = true;
            } else if (c == '{') {
                if (!key(at)) return std::nullopt;
                continue;
            } else {
                continue;
            }
        } else if (c == '"') {
            const std::size_t end = string_end(s, at);
            if (end == NONE || !valid_string(s.substr(at + 1, end - at - 1))) return std::nullopt;
            at = end + 1;
        } else if (c == 't' || c == 'f' || c == 'n') {
            at = literal_end(s, at);
            if (at == NONE) return std::nullopt;
        } else {
            const std::size_t end = number_end(s, at);
            if (end == NONE) return std::nullopt;
            const std::string_view token = s.substr(at, end - at);
            if (!plain_integer(token) && !library_number(token)) return std::nullopt;
            at = end;
        }
        // After a value, or at the bracket that closes an empty container.
        for (;;) {
            if (!closing) {
                at = skip_ws(s, at);
                if (open.empty()) {
                    if (at != s.size()) return std::nullopt;
                    return Message(s, std::move(slots));
                }
                if (at >= s.size()) return std::nullopt;
            }
            closing = false;
            const Open top = open.back();
            if (s[at] == ',') {
                at = skip_ws(s, at + 1);
                if (top.object && !key(at)) return std::nullopt;
                break;
            }
            if (s[at] != (top.object ? '}' : ']')) return std::nullopt;
            if (top.slot != NO_SLOT) {
                slots[top.slot] = {static_cast<std::uint32_t>(at),
                                   static_cast<std::uint32_t>(slots.size() - top.slot)};
            }
            open.pop_back();
            ++at;
        }
    }
}

// ---- walking a checked message

namespace message_detail {

// Where a value ends and the next free slot after it.
struct Span {
    std::size_t end = 0;
    std::uint32_t next = 0;
};

// Members and elements of a checked message; a member that is an array or object is passed
// over by its slot, an element by walking it.
class Walker {
public:
    explicit Walker(const Message& message) : m_(message), s_(message.body_) {}

    // Calls each(raw key, value) for every member of the object at `node`, in order.
    template <typename F> Span members(Message::Node node, F&& each) const {
        std::size_t at = skip_ws(s_, node.at + 1);
        std::uint32_t next = node.first;
        if (s_[at] == '}') return {at + 1, next};
        for (;;) {
            const std::size_t key_end = string_end(s_, at);
            const std::string_view raw = s_.substr(at + 1, key_end - at - 1);
            at = skip_ws(s_, skip_ws(s_, key_end + 1) + 1);
            std::size_t end = 0;
            if (s_[at] == '{' || s_[at] == '[') {
                const Message::Slot& slot = m_.slots_[next];
                each(raw, Message::Node{static_cast<std::uint32_t>(at), next + 1});
                end = slot.end + 1;
                next += slot.count;
            } else {
                each(raw, Message::Node{static_cast<std::uint32_t>(at), next});
                end = scalar_end(s_, at);
            }
            at = skip_ws(s_, end);
            if (s_[at] == '}') return {at + 1, next};
            at = skip_ws(s_, at + 1);
        }
    }

    // Calls each(element) for every element of the array at `node`; `each` answers where
    // the element ends.
    template <typename F> Span elements(Message::Node node, F&& each) const {
        std::size_t at = skip_ws(s_, node.at + 1);
        std::uint32_t next = node.first;
        if (s_[at] == ']') return {at + 1, next};
        for (;;) {
            const Span element = each(Message::Node{static_cast<std::uint32_t>(at), next});
            next = element.next;
            at = skip_ws(s_, element.end);
            if (s_[at] == ']') return {at + 1, next};
            at = skip_ws(s_, at + 1);
        }
    }

    Span skip(Message::Node node) const {
        if (s_[node.at] == '{') return members(node, [](std::string_view, Message::Node) {});
        if (s_[node.at] == '[') return elements(node, [&](Message::Node e) { return skip(e); });
        return {scalar_end(s_, node.at), node.first};
    }

    static std::string key_text(std::string_view raw) {
        return raw.find('\\') == NONE ? std::string(raw) : decode(raw);
    }

    // The last member `key` of the object at `node`.
    std::optional<Message::Node> member(Message::Node node, std::string_view key) const {
        if (s_[node.at] != '{') return std::nullopt;
        std::optional<Message::Node> found;
        members(node, [&](std::string_view raw, Message::Node value) {
            if (raw == key || (raw.find('\\') != NONE && decode(raw) == key)) found = value;
        });
        return found;
    }

    std::optional<Message::Node> path(std::initializer_list<std::string_view> keys) const {
        std::optional<Message::Node> node =
            Message::Node{static_cast<std::uint32_t>(skip_ws(s_, 0)), 0};
        for (std::string_view key : keys) {
            node = member(*node, key);
            if (!node) return std::nullopt;
        }
        return node;
    }

    std::optional<std::string> text(Message::Node node) const {
        if (s_[node.at] != '"') return std::nullopt;
        const std::size_t end = string_end(s_, node.at);
        return decode(s_.substr(node.at + 1, end - node.at - 1));
    }

    std::string_view body() const { return s_; }

private:
    const Message& m_;
    std::string_view s_;
};

} // namespace message_detail

using message_detail::Walker;

std::optional<std::string> Message::text(std::initializer_list<std::string_view> keys) const {
    Walker walker(*this);
    auto node = walker.path(keys);
    if (!node) return std::nullopt;
    return walker.text(*node);
}

void Message::each_text(std::initializer_list<std::string_view> keys, std::string_view key,
                        const std::function<void(const std::string&)>& each) const {
    Walker walker(*this);
    auto node = walker.path(keys);
    if (!node || body_[node->at] != '[') return;
    walker.elements(*node, [&](Node element) {
        if (auto value = walker.member(element, key))
            if (auto text = walker.text(*value)) each(*text);
        return walker.skip(element);
    });
}

// ---- writing

namespace message_detail {

// Writes a checked message as the library writes its value after map_paths.
class Writer {
public:
    Writer(const Message& message, const PathMove& move, Text& out)
        : walker_(message), s_(message.body_), move_(move), out_(out) {}

    void write() { value(Message::Node{static_cast<std::uint32_t>(skip_ws(s_, 0)), 0}, false); }

private:
    // A member of an object of up to MANY members: its key's text (between its quotes, or
    // decoded among Level::texts when it holds an escape), where the key opens and its size
    // between its quotes, its value.
    struct Member {
        std::string_view key;
        std::uint32_t at;
        std::uint32_t size;
        Message::Node value;
    };
    // A member of a larger object whose value is an array or object: where its key opens,
    // its first slot.
    struct Nested {
        std::uint32_t at;
        std::uint32_t first;
    };
    // A key holding an escape: where it opens, its text in Level::texts.
    struct Escaped {
        std::uint32_t at;
        std::uint32_t from;
        std::uint32_t size;
    };
    // The members of an object being written. Up to MANY they are kept whole; past that, one
    // with a plain key is known by where its key opens, 4 bytes a member however many repeat
    // a key (`keys`), one with an escape by its decoded text (`escaped`), so that sorting
    // never decodes a key again; the first slots of those that are arrays or objects are in
    // `nested`. They are counted before they are kept, so that their records take what they
    // need and no more. One level per depth, kept to be reused.
    struct Level {
        std::vector<Member> members;
        std::vector<std::uint32_t> keys;
        std::vector<Nested> nested;
        std::vector<Escaped> escaped;
        std::string texts;
    };
    static constexpr std::size_t MANY = std::size_t{1} << 16;

    Span value(Message::Node node, bool spared) {
        switch (s_[node.at]) {
        case '{':
            return object(node);
        case '[': {
            out_.push_back('[');
            bool first = true;
            const Span span = walker_.elements(node, [&](Message::Node element) {
                if (!first) out_.push_back(',');
                first = false;
                return value(element, spared);
            });
            out_.push_back(']');
            return span;
        }
        case '"': {
            const std::size_t end = string_end(s_, node.at);
            string(s_.substr(node.at + 1, end - node.at - 1), spared);
            return {end + 1, node.first};
        }
        default: {
            const std::size_t end = scalar_end(s_, node.at);
            const std::string_view token = s_.substr(node.at, end - node.at);
            if (s_[node.at] == 't' || s_[node.at] == 'f' || s_[node.at] == 'n' ||
                plain_integer(token)) {
                out_.append(token);
            } else {
                out_.append(*library_number(token));
            }
            return {end, node.first};
        }
        }
    }

    void string(std::string_view raw, bool spared) {
        if (!spared) {
            const bool plain_lead = raw.substr(0, LEAD).find('\\') == NONE;
            const bool candidate = plain_lead ? PathMove::candidate(raw.substr(0, LEAD))
                                              : PathMove::candidate(decode(raw, LEAD));
            if (candidate) {
                const std::string text = decode(raw);
                const auto moved = move_.text(text);
                put_quoted(out_, moved ? *moved : text);
                return;
            }
        }
        out_.push_back('"');
        put_canonical(out_, raw);
        out_.push_back('"');
    }

    static std::uint32_t at_of(const Member& m) { return m.at; }
    static std::uint32_t at_of(std::uint32_t at) { return at; }
    static std::uint32_t at_of(const Escaped& e) { return e.at; }

    // A key between its quotes.
    std::string_view raw_of(const Member& m) const {
        return std::string_view(s_.data() + m.at + 1, m.size);
    }
    // Keys are short, and sorting many asks for each many times: a plain scan for the quote,
    // the long way only past a backslash.
    std::string_view raw_of(std::uint32_t at) const {
        std::size_t end = at + 1;
        while (s_[end] != '"')
            ++end;
        if (s_[end - 1] == '\\') end = string_end(s_, at);
        return s_.substr(at + 1, end - at - 1);
    }

    static std::string_view text_of(const Level& level, const Escaped& e) {
        return std::string_view(level.texts).substr(e.from, e.size);
    }

    // The value of the member whose key opens at `at`, in an object of more than MANY.
    Message::Node value_of(const Level& level, std::uint32_t at) const {
        const std::size_t key_end = string_end(s_, at);
        const auto v = static_cast<std::uint32_t>(skip_ws(s_, skip_ws(s_, key_end + 1) + 1));
        if (s_[v] != '{' && s_[v] != '[') return {v, 0};
        const auto it = std::lower_bound(level.nested.begin(), level.nested.end(), at,
                                         [](const Nested& n, std::uint32_t a) { return n.at < a; });
        return {v, it->first};
    }

    static void keep_escaped(Level& level, std::uint32_t at, std::string_view raw) {
        const auto from = static_cast<std::uint32_t>(level.texts.size());
        level.texts += decode(raw);
        level.escaped.push_back({at, from, static_cast<std::uint32_t>(level.texts.size() - from)});
    }

    // The object's members kept whole, up to MANY of them; the rest counted in `more`.
    struct Counts {
        std::size_t keys = 0, nested = 0, escaped = 0, text = 0;
    };
    Span collect(Level& level, Message::Node node, Counts& more) {
        const Span span = walker_.members(node, [&](std::string_view raw, Message::Node v) {
            const bool escaped = raw.find('\\') != NONE;
            if (level.members.size() == MANY) {
                ++more.keys;
                more.nested += s_[v.at] == '{' || s_[v.at] == '[' ? 1 : 0;
                more.escaped += escaped ? 1 : 0;
                more.text += escaped ? raw.size() : 0;
                return;
            }
            const auto at = static_cast<std::uint32_t>(raw.data() - s_.data() - 1);
            level.members.push_back({raw, at, static_cast<std::uint32_t>(raw.size()), v});
            if (escaped) keep_escaped(level, at, raw);
        });
        // The decoded texts stay where they are only once they are all in.
        if (more.keys == 0 && !level.escaped.empty()) {
            auto e = level.escaped.begin();
            for (Member& m : level.members) {
                if (e != level.escaped.end() && e->at == m.at) {
                    m.key = text_of(level, *e);
                    ++e;
                }
            }
        }
        return span;
    }

    // All the members of an object of more than MANY, from those kept whole and a second walk
    // over the rest: a key without an escape by its place, one with an escape by its text.
    void compact(Level& level, Message::Node node, const Counts& more) {
        const std::size_t kept = level.members.size();
        const std::size_t kept_escaped = level.escaped.size();
        level.keys.clear();
        level.nested.clear();
        level.keys.reserve(kept - kept_escaped + more.keys - more.escaped);
        level.nested.reserve(kept + more.nested);
        level.escaped.reserve(kept_escaped + more.escaped);
        level.texts.reserve(level.texts.size() + more.text);
        std::size_t e = 0;
        for (const Member& m : level.members) {
            if (e < kept_escaped && level.escaped[e].at == m.at) {
                ++e;
            } else {
                level.keys.push_back(m.at);
            }
            if (s_[m.value.at] == '{' || s_[m.value.at] == '[')
                level.nested.push_back({m.at, m.value.first});
        }
        std::vector<Member>().swap(level.members);
        std::size_t seen = 0;
        walker_.members(node, [&](std::string_view raw, Message::Node v) {
            if (seen++ < kept) return;
            const auto at = static_cast<std::uint32_t>(raw.data() - s_.data() - 1);
            if (s_[v.at] == '{' || s_[v.at] == '[') level.nested.push_back({at, v.first});
            if (raw.find('\\') != NONE) {
                keep_escaped(level, at, raw);
            } else {
                level.keys.push_back(at);
            }
        });
    }

    Span object(Message::Node node) {
        // A deque: the levels of the objects being written stay where they are as it grows.
        if (depth_ == levels_.size()) levels_.emplace_back();
        Level& level = levels_[depth_];
        ++depth_;
        level.members.clear();
        level.escaped.clear();
        level.texts.clear();
        Counts more;
        const Span span = collect(level, node, more);
        out_.push_back('{');
        if (more.keys == 0) {
            members(level);
        } else {
            compact(level, node, more);
            many_members(level);
        }
        out_.push_back('}');
        --depth_;
        return span;
    }

    // Key order is byte order; most keys differ at their first byte.
    static bool before(std::string_view a, std::string_view b, int& c) {
        if (!a.empty() && !b.empty() && a[0] != b[0]) {
            c = static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]) ? -1 : 1;
            return c < 0;
        }
        c = a.compare(b);
        return c < 0;
    }

    // Sorts records by their keys (`key_of`), and keeps the last in document order of a key
    // that repeats. Many keys that come in order (every key the same, say) need no sorting.
    template <bool MANY_IN_ORDER, typename R, typename K>
    static void order(std::vector<R>& records, const K& key_of) {
        const auto in_order = [&] {
            if constexpr (MANY_IN_ORDER) {
                std::string_view previous;
                for (std::size_t i = 0; i < records.size(); ++i) {
                    const std::string_view k = key_of(records[i]);
                    if (i > 0 && k < previous) return false;
                    previous = k;
                }
                return true;
            } else {
                return false;
            }
        };
        // A sort compares every two records that end up side by side: when it never met two
        // equal keys, no key repeats.
        bool repeated = records.size() > 1;
        if (repeated && !in_order()) {
            repeated = false;
            std::sort(records.begin(), records.end(), [&](const R& a, const R& b) {
                int c = 0;
                if (before(key_of(a), key_of(b), c)) return true;
                if (c > 0) return false;
                repeated = true;
                return at_of(a) < at_of(b);
            });
        }
        if (!repeated) return;
        std::size_t kept = 0;
        std::string_view last;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::string_view k = key_of(records[i]);
            if (kept > 0 && k == last) {
                records[kept - 1] = records[i];
            } else {
                records[kept++] = records[i];
                last = k;
            }
        }
        records.resize(kept);
    }

    void members(Level& level) {
        std::vector<Member>& records = level.members;
        order<false>(records, [](const Member& m) { return m.key; });
        const bool keys_move = std::any_of(records.begin(), records.end(), [&](const Member& m) {
            return move_.key(m.key).has_value();
        });
        put_members(
            [&](const auto& each) {
                for (const Member& m : records)
                    each(m.key, raw_of(m), m.value);
            },
            keys_move);
    }

    // Of more than MANY: the keys without an escape sorted as they stand in the body, those
    // with one by their texts, decoded once, and the two merged.
    void many_members(Level& level) {
        const std::vector<std::uint32_t>& plain = level.keys;
        const std::vector<Escaped>& escaped = level.escaped;
        const auto escaped_text = [&](const Escaped& e) { return text_of(level, e); };
        order<true>(level.keys, [&](std::uint32_t at) { return raw_of(at); });
        order<true>(level.escaped, escaped_text);
        const bool keys_move =
            std::any_of(plain.begin(), plain.end(),
                        [&](std::uint32_t at) { return move_.key(raw_of(at)).has_value(); }) ||
            std::any_of(escaped.begin(), escaped.end(),
                        [&](const Escaped& e) { return move_.key(escaped_text(e)).has_value(); });
        put_members(
            [&](const auto& each) {
                const auto put_plain = [&](std::uint32_t at, std::string_view k) {
                    each(k, k, value_of(level, at));
                };
                const auto put_escaped = [&](const Escaped& e) {
                    each(escaped_text(e), raw_of(e.at), value_of(level, e.at));
                };
                std::size_t p = 0, e = 0;
                for (; p < plain.size(); ++p) {
                    const std::string_view k = raw_of(plain[p]);
                    int c = -1;
                    while (e < escaped.size() && (c = k.compare(escaped_text(escaped[e]))) > 0)
                        put_escaped(escaped[e++]);
                    if (c != 0) {
                        put_plain(plain[p], k);
                    } else {
                        // The same key with and without an escape: the later member wins.
                        if (plain[p] > escaped[e].at) {
                            put_plain(plain[p], k);
                        } else {
                            put_escaped(escaped[e]);
                        }
                        ++e;
                    }
                }
                for (; e < escaped.size(); ++e)
                    put_escaped(escaped[e]);
            },
            keys_move);
    }

    // Writes the members `for_each` gives in key order, each as (key, key between its quotes,
    // value).
    template <typename ForEach> void put_members(const ForEach& for_each, bool keys_move) {
        if (keys_move) return moved_members(for_each);
        bool first = true;
        for_each([&](std::string_view k, std::string_view raw, Message::Node v) {
            if (!first) out_.push_back(',');
            first = false;
            out_.push_back('"');
            // A key without an escape is its own text.
            if (k.data() == raw.data()) {
                out_.append(raw);
            } else {
                put_canonical(out_, raw);
            }
            out_.append("\":");
            // Only strings, and what arrays and objects hold, are ever spared.
            const char c = s_[v.at];
            value(v, (c == '"' || c == '[' || c == '{') && spared_key(k));
        });
    }

    // Members under their moved keys, in the order of the new keys: edit arrays that meet
    // are joined in member order, any other meeting keeps the later member.
    template <typename ForEach> void moved_members(const ForEach& for_each) {
        struct Part {
            Message::Node value;
            bool spared;
        };
        struct Group {
            std::vector<Part> parts;
            bool array = false;
        };
        std::map<std::string, Group> groups;
        for_each([&](std::string_view k, std::string_view, Message::Node v) {
            const std::string name = move_.key(k).value_or(std::string(k));
            const bool array = s_[v.at] == '[';
            const Part part{v, spared_key(k)};
            Group& group = groups[name];
            if (!group.parts.empty() && group.array && array) {
                group.parts.push_back(part);
            } else {
                group.parts.assign(1, part);
                group.array = array;
            }
        });
        bool first_member = true;
        for (const auto& [name, group] : groups) {
            if (!first_member) out_.push_back(',');
            first_member = false;
            put_quoted(out_, name);
            out_.push_back(':');
            if (group.parts.size() == 1) {
                value(group.parts[0].value, group.parts[0].spared);
                continue;
            }
            out_.push_back('[');
            bool first = true;
            for (const Part& part : group.parts) {
                walker_.elements(part.value, [&](Message::Node element) {
                    if (!first) out_.push_back(',');
                    first = false;
                    return value(element, part.spared);
                });
            }
            out_.push_back(']');
        }
    }

    Walker walker_;
    std::string_view s_;
    const PathMove& move_;
    Text& out_;
    std::deque<Level> levels_;
    std::size_t depth_ = 0;
};

} // namespace message_detail

void Message::rewrite(const PathMove& move, Text& out) const {
    message_detail::Writer(*this, move, out).write();
}

} // namespace kiv_ls::proxy
