/*
 * Checks DAP framing and the JSON helpers beside it: header parsing, reading whole streams, the
 * depth limit, the writer's member order and its handling of invalid UTF-8. The stream cases go
 * through read_all, which plays the part of read(2) over a string and gathers messages until the
 * reader gives up. Each stream is read twice, in large pieces and byte by byte, and both must give
 * the same messages.
 */
#include "ide-kiv-attach/dap_protocol.hpp"

#include <cstring>

#include <gtest/gtest.h>

namespace {

namespace dap = ide_kiv_attach::dap;
using Json = nlohmann::json;

// All frames the reader yields for `input`, fed in pieces of `chunk` bytes.
std::vector<Json> read_all(std::string input, std::size_t chunk = 8192) {
    std::size_t pos = 0;
    dap::FrameReader reader([&](char* buf, std::size_t len) -> ssize_t {
        // The smallest of buffer room, piece size and remaining input; once the input is used up
        // this is 0, which the reader takes as its end.
        std::size_t n = std::min({len, chunk, input.size() - pos});
        std::memcpy(buf, input.data() + pos, n);
        pos += n;
        return static_cast<ssize_t>(n);
    });
    std::vector<Json> out;
    // The first nullopt ends the loop, so a valid message after a broken one must not show up in
    // the result.
    while (auto v = reader.next())
        out.push_back(std::move(*v));
    return out;
}

TEST(DapFraming, ContentLengthLine) {
    struct Case {
        std::string_view line;
        std::optional<std::uint64_t> want;
    };
    // The prefix must match exactly, so lower case and indentation fail. The long run of nines
    // does not fit in 64 bits, and "12x" leaves a character unread.
    const Case cases[] = {
        {"Content-Length: 12", 12},
        {"Content-Length:12", 12},
        {"Content-Length: +12", 12},
        {"Content-Length: \t12 ", 12},
        {"Content-Length: -1", std::nullopt},
        {"Content-Length: ", std::nullopt},
        {"Content-Length: +", std::nullopt},
        {"Content-Length: 12x", std::nullopt},
        {"Content-Length: 99999999999999999999999", std::nullopt},
        {"content-length: 12", std::nullopt},
        {" Content-Length: 12", std::nullopt},
        {"Content-Type: x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dap::content_length(c.line), c.want) << c.line;
}

TEST(DapFraming, Reader) {
    struct Case {
        const char* what;
        std::string input;
        std::vector<Json> want;
    };
    const Json a = Json{{"a", 1}};
    // The body {"a":1} is 7 bytes. Trailing white space makes it 10 with a space, CR and LF, and
    // so does a three-byte mark in front, but only the first is accepted. An empty line at the
    // start ends the header block before any length was seen.
    const Case cases[] = {
        {"one message", "Content-Length: 7\r\n\r\n{\"a\":1}", {a}},
        {"two messages", "Content-Length: 7\r\n\r\n{\"a\":1}Content-Length: 1\r\n\r\n5", {a, 5}},
        {"extra header ignored", "Content-Type: x\r\nContent-Length: 7\r\n\r\n{\"a\":1}", {a}},
        {"last length wins", "Content-Length: 3\r\nContent-Length: 7\r\n\r\n{\"a\":1}", {a}},
        {"bare line feeds", "Content-Length: 7\n\n{\"a\":1}", {a}},
        {"plus sign", "Content-Length: +7\r\n\r\n{\"a\":1}", {a}},
        {"trailing white space in body", "Content-Length: 10\r\n\r\n{\"a\":1} \r\n", {a}},
        {"lower-case header", "content-length: 7\r\n\r\n{\"a\":1}", {}},
        {"indented header", " Content-Length: 7\r\n\r\n{\"a\":1}", {}},
        {"empty line first", "\r\nContent-Length: 7\r\n\r\n{\"a\":1}", {}},
        {"length zero", "Content-Length: 0\r\n\r\nContent-Length: 7\r\n\r\n{\"a\":1}", {}},
        {"negative length", "Content-Length: -1\r\n\r\n{\"a\":1}", {}},
        {"short body", "Content-Length: 70\r\n\r\n{\"a\":1}", {}},
        {"body not json", "Content-Length: 3\r\n\r\nabcContent-Length: 7\r\n\r\n{\"a\":1}", {}},
        {"second body not json",
         "Content-Length: 7\r\n\r\n{\"a\":1}Content-Length: 2\r\n\r\n{x",
         {a}},
        {"header not utf-8", "X: \xff\r\nContent-Length: 7\r\n\r\n{\"a\":1}", {}},
        {"byte-order mark", "Content-Length: 10\r\n\r\n\xEF\xBB\xBF{\"a\":1}", {}},
        {"huge length, short input", "Content-Length: 18446744073709551615\r\n\r\n{}", {}},
        {"end of input", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_all(c.input), c.want) << c.what;
        // One byte per read splits header lines and bodies at every possible place.
        EXPECT_EQ(read_all(c.input, 1), c.want) << c.what << " (byte by byte)";
    }
}

TEST(DapFraming, DeepNestingIsRefused) {
    // 200 levels exceed MAX_DEPTH, which is 128, while the 100 further down stay within it.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    EXPECT_FALSE(dap::parse_value(deep));
    std::string fine(100, '[');
    fine += std::string(100, ']');
    EXPECT_TRUE(dap::parse_value(fine));
    // Brackets inside strings are not nesting, not even after an escaped quote.
    EXPECT_TRUE(dap::parse_value(R"(["[[[[[[", "\"[[["])"));
}

TEST(DapFraming, WriterSortsMembersByBytes) {
    // Members are added out of order. "Z" (0x5A) sorts before "a" (0x61) and "z" (0x7A), and "é"
    // comes last because its first byte is 0xC3. The expected length of 89 counts "é" as two
    // bytes.
    Json message = Json::object();
    message["type"] = "event";
    message["seq"] = 1;
    message["body"] =
        Json{{"z", 1}, {"Z", 2}, {"\xC3\xA9", 3}, {"a", Json{{"y", nullptr}, {"b", false}}}};
    message["event"] = "x";
    EXPECT_EQ(
        dap::frame(message),
        "Content-Length: 89\r\n\r\n"
        R"({"body":{"Z":2,"a":{"b":false,"y":null},"z":1,"é":3},"event":"x","seq":1,"type":"event"})");
}

TEST(DapFraming, WriterReplacesInvalidUtf8) {
    // The literal is split because "b" would otherwise be read as another hex digit of the escape.
    EXPECT_EQ(dap::compact(Json{{"p", "a\xff"
                                      "b"}}),
              "{\"p\":\"a\xEF\xBF\xBD"
              "b\"}");
}

TEST(DapFraming, StrOf) {
    Json v{{"s", "t"}, {"n", 1}};
    EXPECT_EQ(dap::str_of(v, "s"), "t");
    // A member of another type, a missing member and a value that is no object all give nullopt,
    // so callers cannot tell them apart.
    EXPECT_EQ(dap::str_of(v, "n"), std::nullopt);
    EXPECT_EQ(dap::str_of(v, "x"), std::nullopt);
    EXPECT_EQ(dap::str_of(Json::array({"s"}), "s"), std::nullopt);
}

} // namespace
