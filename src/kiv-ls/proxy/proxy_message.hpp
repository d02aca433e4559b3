#pragma once
// One relayed message worked on as its bytes: checked, read where the mirror needs it, and
// written again with its paths moved, without a JSON value per element. What it writes is
// what the JSON library would write after parsing the body (lone surrogate escapes as
// U+FFFD), walking it with map_paths and writing it compact: members in ascending key
// order, a repeated key's last value, the library's escapes and numbers.
//
//   auto message = Message::read(body, 128);      none: not one JSON value, or nested deeper
//   message->text({"params", "textDocument", "uri"})
//   Text out(body.size());
//   message->rewrite(PathMove(real, mirror), out);
//   out.write_framed(fd);
//
// Its cost beside the body: 8 bytes for each array or object that is a member of an object,
// the members of the objects being written (past 65,536 in one object, 4 bytes a member, 12
// and its text for one whose key has an escape, 8 more for one that is an array or object),
// and the text written.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-ls/proxy/proxy_paths.hpp"

namespace kiv_ls::proxy {

namespace message_detail {
class Walker;
class Writer;
} // namespace message_detail

// Text built in blocks, so that a large one never moves to grow; framed as it is written.
class Text {
public:
    // The first block holds `expected` bytes and an eighth more (up to the block size), and
    // room for the header; while it is the only one it moves to grow, doubling, up to the
    // block size, so that a text a little longer than expected still goes out in one write.
    explicit Text(std::size_t expected);

    void append(std::string_view bytes);
    void push_back(char c) {
        if (room_ == 0) grow();
        *cursor_++ = c;
        --room_;
    }
    std::size_t size() const;

    // "Content-Length: {}\r\n\r\n" and the text, to `fd`; false when a write fails.
    bool write_framed(int fd);

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t start = 0; // where the text begins: after the room kept for the header
        std::size_t capacity = 0;
    };
    void grow();
    std::size_t used(const Block& block) const;

    std::vector<Block> blocks_;
    char* cursor_ = nullptr;
    std::size_t room_ = 0;
    std::size_t expected_;
};

class Message {
public:
    // A place in the body: where a value starts, and the first index slot below it.
    struct Node {
        std::uint32_t at = 0;
        std::uint32_t first = 0;
    };

    // None for a body that is not one JSON value, or nests more than `max_depth` deep.
    static std::optional<Message> read(std::string_view body, std::size_t max_depth);

    // The string at the end of a chain of object members from the top (the last of a
    // repeated key); none when a link is missing or the value is not a string.
    std::optional<std::string> text(std::initializer_list<std::string_view> keys) const;
    // Calls `each` with the string member `key` of every object element of the array at
    // `keys`, in order.
    void each_text(std::initializer_list<std::string_view> keys, std::string_view key,
                   const std::function<void(const std::string&)>& each) const;

    // The compact text of the message with its paths moved (map_paths with `move`).
    void rewrite(const PathMove& move, Text& out) const;

    std::string_view body() const { return body_; }

private:
    struct Slot {
        std::uint32_t end = 0;   // the closing bracket
        std::uint32_t count = 0; // slots of the container and everything in it
    };
    Message(std::string_view body, std::vector<Slot> slots)
        : body_(body), slots_(std::move(slots)) {}

    friend class message_detail::Walker;
    friend class message_detail::Writer;

    std::string_view body_;
    // One slot for each array or object whose parent is an object, in document order.
    std::vector<Slot> slots_;
};

} // namespace kiv_ls::proxy
