#include "ide-workbook/xml.hpp"

#include <expat.h>

#include <climits>
#include <cstring>
#include <memory>

#include "ide-workbook/reader.hpp"

namespace ide_workbook::detail::xml {

namespace {

constexpr char SEPARATOR = '\x01';

struct ParserDeleter {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

struct Context {
    XML_Parser parser;
    Handler& handler;
    int depth = 0;

    void check() {
        if (handler.error) XML_StopParser(parser, XML_FALSE);
    }
};

void on_start(void* data, const XML_Char* name, const XML_Char** atts) {
    auto& ctx = *static_cast<Context*>(data);
    if (++ctx.depth > MAX_DEPTH) {
        ctx.handler.stop(fmt::format("XML nested deeper than {} elements", MAX_DEPTH));
    } else {
        ctx.handler.start(split(name), Attrs(atts));
    }
    ctx.check();
}

void on_end(void* data, const XML_Char* name) {
    auto& ctx = *static_cast<Context*>(data);
    --ctx.depth;
    ctx.handler.end(split(name));
    ctx.check();
}

void on_text(void* data, const XML_Char* s, int len) {
    auto& ctx = *static_cast<Context*>(data);
    ctx.handler.text(std::string_view(s, static_cast<std::size_t>(len)));
    ctx.check();
}

void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto& ctx = *static_cast<Context*>(data);
    // Entities are the only use of a DTD here, and the way to bombs.
    ctx.handler.stop("XML document type declarations are not accepted");
    ctx.check();
}

}  // namespace

Name split(const char* name) {
    std::string_view s(name);
    const auto sep = s.rfind(SEPARATOR);
    if (sep == std::string_view::npos) return {{}, s};
    return {s.substr(0, sep), s.substr(sep + 1)};
}

std::optional<std::string_view> Attrs::get(std::string_view local) const {
    for (const char** a = atts_; *a; a += 2)
        if (split(a[0]).local == local) return std::string_view(a[1]);
    return std::nullopt;
}

std::optional<std::string_view> Attrs::get(std::string_view ns, std::string_view local) const {
    for (const char** a = atts_; *a; a += 2) {
        const Name n = split(a[0]);
        if (n.local == local && n.ns == ns) return std::string_view(a[1]);
    }
    return std::nullopt;
}

ide_core::Status parse(std::string_view document, Handler& handler, std::string_view format) {
    ParserPtr parser(XML_ParserCreateNS(nullptr, SEPARATOR));
    if (!parser) return fail(format, "XML parser unavailable");
    Context ctx{parser.get(), handler};
    XML_SetUserData(parser.get(), &ctx);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);

    constexpr std::size_t CHUNK = std::size_t{1} << 24;
    std::size_t pos = 0;
    do {
        const std::size_t n = std::min(CHUNK, document.size() - pos);
        const bool last = pos + n == document.size();
        const auto status =
            XML_Parse(parser.get(), document.data() + pos, static_cast<int>(n), last ? XML_TRUE : XML_FALSE);
        if (handler.error) return fail(format, "{}", *handler.error);
        if (status != XML_STATUS_OK)
            return fail(format, "XML error at line {}: {}", XML_GetCurrentLineNumber(parser.get()),
                        XML_ErrorString(XML_GetErrorCode(parser.get())));
        pos += n;
    } while (pos < document.size());
    return {};
}

}  // namespace ide_workbook::detail::xml
