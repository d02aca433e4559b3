#pragma once
// A bounded event reader over expat for the XML parts of xlsx and ods: names split into
// namespace and local name, document type declarations refused, element depth capped.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ide-core/error.hpp"
#include "ide-workbook/zip.hpp"

namespace ide_workbook::detail::xml {

inline constexpr int MAX_DEPTH = 256;

// A name as expat reports it with namespace processing: "uri\x01local" or "local".
struct Name {
    std::string_view ns;
    std::string_view local;
};
Name split(const char* name);

class Attrs {
public:
    explicit Attrs(const char** atts) : atts_(atts), end_(atts) {
        while (*end_)
            end_ += 2;
    }
    // The value of the attribute with this local name (any namespace).
    std::optional<std::string_view> get(std::string_view local) const;
    // The value of the attribute with this namespace and local name.
    std::optional<std::string_view> get(std::string_view ns, std::string_view local) const;

    // (local name, value) pairs in document order.
    class Iterator {
    public:
        explicit Iterator(const char** at) : at_(at) {}
        std::pair<std::string_view, std::string_view> operator*() const {
            return {split(at_[0]).local, at_[1]};
        }
        Iterator& operator++() {
            at_ += 2;
            return *this;
        }
        bool operator==(const Iterator& o) const { return at_ == o.at_; }

    private:
        const char** at_;
    };
    Iterator begin() const { return Iterator(atts_); }
    Iterator end() const { return Iterator(end_); }

private:
    const char** atts_;
    const char** end_;
};

class Handler {
public:
    virtual ~Handler() = default;
    virtual void start(Name name, const Attrs& attrs) = 0;
    virtual void end(Name name) = 0;
    virtual void text(std::string_view) {}

    // Stops the parse; `parse` returns this text as its error.
    void stop(std::string message) {
        if (!error) error = std::move(message);
    }
    // Stops the parse for holding more than `bound` bytes of `part` at once.
    void stop_past(std::string_view part, std::uint64_t bytes, std::uint64_t bound);
    std::optional<std::string> error;
    bool error_whole = false; // `error` is the whole text, without the format
    // The error to return for `error`, its text after `format` unless it is whole.
    ide_core::IdeError failure(std::string_view format) const;
};

// A document fed in pieces; `format` prefixes the error texts.
class Parser {
public:
    Parser(Handler& handler, std::string_view format);
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    ide_core::Status feed(std::string_view piece, bool last);
    // Fails the parse once the parser holds more than `bound` bytes of `part` at once (a tag or
    // markup it waits to see whole), as a part past its bound.
    void bound_held(std::string part, std::uint64_t bound);

    // Where the parser stands, for a caller that takes over part of the document itself.
    // Inside a handler call: the byte offset just past the event's markup, and the open
    // elements (counting one being started).
    std::uint64_t event_end() const;
    int depth() const;
    // Whether a namespace prefix is declared where the parser stands ("xml" always is).
    bool prefix_bound(std::string_view prefix) const;
    // The encoding named by the XML declaration; empty without one.
    std::string_view declared_encoding() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Parses a whole document.
ide_core::Status parse(std::string_view document, Handler& handler, std::string_view format);
// Parses a zip entry as it inflates, holding at once no more than `bound` bytes of it.
ide_core::Status parse_entry(const Zip& zip, std::string_view entry, Handler& handler,
                             std::string_view format, std::uint64_t bound);

} // namespace ide_workbook::detail::xml
