#pragma once
// A bounded event reader over expat for the XML parts of xlsx and ods: names split into
// namespace and local name, document type declarations refused, element depth capped.

#include <optional>
#include <string>
#include <string_view>

#include "ide-core/error.hpp"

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
    explicit Attrs(const char** atts) : atts_(atts) {}
    // The value of the attribute with this local name (any namespace).
    std::optional<std::string_view> get(std::string_view local) const;
    // The value of the attribute with this namespace and local name.
    std::optional<std::string_view> get(std::string_view ns, std::string_view local) const;

private:
    const char** atts_;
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
    std::optional<std::string> error;
};

// Parses a whole document; `format` prefixes the error texts.
ide_core::Status parse(std::string_view document, Handler& handler, std::string_view format);

}  // namespace ide_workbook::detail::xml
