/*
 * Checks that relaying a message as bytes gives the same text, or the same refusal, as parsing it
 * to a value, moving its paths and writing it compact. Most tests hand bodies to expect_same,
 * which runs each through by_value, the reference, and by_bytes, first from the real root to the
 * mirror and then back. by_bytes sends its output through a temporary file, so the frame header is
 * checked along the way. The bodies are fixed message shapes, malformed texts, seeded random ones
 * and very large ones, so expected texts come from the JSON library instead of being spelled out.
 * One test reads strings by key instead and compares them with literals.
 */
#include "kiv-ls/proxy/proxy_message.hpp"

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "ide-core/json.hpp"
#include "kiv-ls/proxy/proxy_paths.hpp"

namespace kiv_ls::proxy {
namespace {

constexpr std::string_view REAL_ROOT = "/p/real";
constexpr std::string_view MIRROR_ROOT = "/p/\xE9\x95\x9C mirror";
constexpr std::size_t DEPTH = 128;

// The relay as it was: the body parsed to a value, walked by map_paths, written compact.
std::optional<std::string> by_value(std::string_view body, std::string_view from,
                                    std::string_view to) {
    // A body with a byte order mark is refused here and in by_bytes before either reader sees it.
    // The two checks have to stay alike, or such a body would set one relay's refusal against the
    // other's text.
    if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // Replace turns half a surrogate pair into U+FFFD, the rule the byte relay follows too. The
    // depth limit is the one by_bytes passes to Message::read, so both refuse at the same nesting.
    auto value = ide_core::json::parse_bounded(body, DEPTH, ide_core::json::LoneSurrogate::Replace);
    if (!value) return std::nullopt;
    // The value is changed in place, so this has to come before compact, which writes what the
    // value then holds.
    map_paths(*value, from, to);
    return ide_core::json::compact(*value);
}

// The framed text a Text writes, without its header.
std::string written(Text& text) {
    // write_framed takes a descriptor, so its bytes bypass the FILE's own buffer. Rewinding puts
    // the shared offset back at the start before the stdio read, which would otherwise begin at
    // the end of what was written. The file vanishes when it is closed.
    std::FILE* file = std::tmpfile();
    EXPECT_TRUE(text.write_framed(::fileno(file)));
    std::fflush(file);
    std::rewind(file);
    std::string out;
    char buf[65536];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, file))
        out.append(buf, n);
    std::fclose(file);
    // The first blank line ends the header. For the text "{}" the file holds "Content-Length: 2",
    // the four bytes of the blank line and the text, 23 bytes in all: blank is 17, the digits run
    // from 16 to 17, and 23 - 17 - 4 gives the 2 they must spell.
    const std::size_t blank = out.find("\r\n\r\n");
    EXPECT_EQ(out.substr(0, 16), "Content-Length: ");
    EXPECT_EQ(out.substr(16, blank - 16), std::to_string(out.size() - blank - 4));
    return out.substr(blank + 4);
}

// The relay under test: read, rewrite into a Text, and take the text back out of its frame. The
// message holds only a view of the body, so the body has to stay alive until rewrite has returned.
// The Text is sized from the body before the move, which is the guess that longer paths outgrow.
std::optional<std::string> by_bytes(std::string_view body, std::string_view from,
                                    std::string_view to) {
    if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    auto message = Message::read(body, DEPTH);
    if (!message) return std::nullopt;
    Text text(body.size());
    message->rewrite(PathMove(from, to), text);
    return written(text);
}

// Agreement means both refuse or both give the same text. A failed ASSERT returns from this
// function alone, so the second direction is skipped for that body while the caller's loop goes on
// to the next one; `what` and the body in the message tell which it was.
void expect_same(std::string_view body, const std::string& what) {
    for (const auto& [from, to] :
         {std::pair(REAL_ROOT, MIRROR_ROOT), std::pair(MIRROR_ROOT, REAL_ROOT)}) {
        const auto expected = by_value(body, from, to);
        const auto got = by_bytes(body, from, to);
        ASSERT_EQ(got.has_value(), expected.has_value()) << what << "\n" << body;
        if (expected) {
            ASSERT_EQ(*got, *expected) << what << "\n" << body;
        }
    }
}

// `head`, then `items` items joined by commas.
std::string joined(std::string head, std::size_t items, const auto& item) {
    // The caller adds the closing bracket. `item` has to return a std::string, because the comma
    // is a plain C string and two of those cannot be added. With no items the head comes back
    // unchanged.
    for (std::size_t i = 0; i < items; ++i)
        head += (i > 0 ? "," : "") + item(i);
    return head;
}

// Arrays inside one another with nothing in the innermost: nested(2) is "[[]]". The depth is
// exactly the argument, which lets the cases below sit on the limit of 128 and one past it.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Message shapes editors and Lua servers send, with real and mirror paths in the places the
// relay moves, spares or leaves.
const char* const SHAPES[] = {
    R"J({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"processId":12,"rootUri":"file:///p/real","rootPath":"/p/real","workspaceFolders":[{"uri":"file:///p/real","name":"real"}],"capabilities":{"textDocument":{"completion":{"completionItem":{"snippetSupport":true}}}},"initializationOptions":{"pairedWithLuaLs":true}}})J",
    R"J({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///p/real/server/a.lua","languageId":"lua","version":1,"text":"-- /p/real/x.lua\nlocal a = \"file:///p/real/b.lua\"\n"}}})J",
    R"J({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///p/real/a.lua","version":2},"contentChanges":[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},"text":"/p/real"}]}})J",
    R"J({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":"file:///p/%E9%95%9C%20mirror/a.lua","version":3,"diagnostics":[{"range":{"start":{"line":1,"character":6},"end":{"line":1,"character":7}},"severity":2,"code":"unused-local","source":"Lua Diagnostics.","message":"Unused local `a`. /p/鏡 mirror/a.lua","relatedInformation":[{"location":{"uri":"file:///p/%E9%95%9C%20mirror/b.lua","range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}}},"message":"here"}],"tags":[1],"data":{"path":"/p/鏡 mirror/a.lua"}}]}})J",
    R"J({"id":4,"jsonrpc":"2.0","result":[{"uri":"file:///p/%E9%95%9C%20mirror/a.lua","range":{"start":{"line":3,"character":0},"end":{"line":3,"character":5}}},{"uri":"file:///elsewhere/a.lua","range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}}}]})J",
    R"J({"id":5,"jsonrpc":"2.0","result":[{"originSelectionRange":{"start":{"line":1,"character":2},"end":{"line":1,"character":4}},"targetUri":"file:///p/%e9%95%9c%20mirror/lib/x.lua","targetRange":{"start":{"line":0,"character":0},"end":{"line":9,"character":3}},"targetSelectionRange":{"start":{"line":0,"character":9},"end":{"line":0,"character":10}}}]})J",
    R"J({"id":"edit-1","jsonrpc":"2.0","method":"workspace/applyEdit","params":{"label":"rename /p/鏡 mirror/a.lua","edit":{"changes":{"file:///p/%E9%95%9C%20mirror/a.lua":[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},"newText":"/p/鏡 mirror/b"}],"file:///p/real/a.lua":[{"newText":"x","range":{"start":{"line":2,"character":0},"end":{"line":2,"character":0}}}],"file:///other.lua":[]},"documentChanges":[{"textDocument":{"uri":"file:///p/%E9%95%9C%20mirror/c.lua","version":null},"edits":[]},{"kind":"rename","oldUri":"file:///p/%E9%95%9C%20mirror/c.lua","newUri":"file:///p/real/d.lua"}]}}})J",
    R"J({"id":7,"jsonrpc":"2.0","result":[{"range":{"start":{"line":0,"character":8},"end":{"line":0,"character":20}},"target":"file:///p/%E9%95%9C%20mirror/req.lua#L3","tooltip":"/p/鏡 mirror/req.lua"}]})J",
    R"J({"id":8,"jsonrpc":"2.0","result":{"isIncomplete":false,"items":[{"label":"/p/real/a","kind":17,"detail":"file:///p/real/a.lua","insertText":"/p/real/a","documentation":{"kind":"markdown","value":"[a](file:///p/%E9%95%9C%20mirror/a.lua)"},"textEdit":{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},"newText":"/p/real/a"},"data":{"uri":"file:///p/%E9%95%9C%20mirror/a.lua","n":1.5}}]}})J",
    R"J({"jsonrpc":"2.0","method":"workspace/didChangeWatchedFiles","params":{"changes":[{"uri":"file:///p/real/a.lua","type":2},{"uri":"file:///p/real/%D6%D0.lua","type":1},{"uri":"file://localhost/p/real/b.lua","type":3},{"uri":"file:///P:/real/c.lua","type":3}]}})J",
    // Escapes a JSON writer may use: "\/", \u escapes for ASCII and for a pair, a lone half.
    R"J({"a":"\/p\/real\/x.lua","b":"\u0066ile:\/\/\/p\/real\/y.lua","c":"\ud83d\ude00 \ud83d x \udc00","d":"\u0000\u001f\u007f\b\f\n\r\t\"\\","\u006Bey":"\u00e9\u4e2d"})J",
    // Numbers the library writes its own way.
    R"J([0,-0,1.0,1e2,1E+2,-1.5e-7,0.1,12345678901234567890,123456789012345678,-1234567890123456789,-123456789012345678,5e-324,1.7976931348623157e308,100000000000000000000000])J",
    // Repeated keys, blanks, a root that is a value.
    " { \"b\" : 1 , \"a\" : [ ] , \"b\" : { } , \"c\" : { \"x\" : \"/p/real/a\" , \"x\" : "
    "\"/p/real/b\" } } \n",
    R"J({"changes":{"file:///p/real/a.lua":[2,3],"file:///p/%E9%95%9C%20mirror/a.lua":[1],"file:///p/real/%61.lua":{"x":1}}})J",
    R"J({"file:///p/real/a.lua":1,"file:///p/%E9%95%9C%20mirror/a.lua":[1],"file:///p/real/b.lua":[],"file:///p/%E9%95%9C%20mirror/b.lua":[]})J",
    R"J("file:///p/real/a.lua")J",
    R"J("/p/real")J",
    "123",
    "[]",
    "{}",
    R"J({"label":{"uri":"file:///p/real/a.lua","detail":"/p/real/a.lua","x":["/p/real/b"]}})J",
    R"J({"k":"C:/p/real/a.lua","l":"p/real/a","m":"/p/real/../real/./a","n":"//p//real//a","o":"file:///p/real/a%2Fb","p":"file:///p/real/%FF.lua"})J",
};

TEST(MessageRewrite, SameTextAsParsedAndWrittenAgain) {
    for (const char* shape : SHAPES)
        expect_same(shape, "shape");
}

// Bodies the relay refuses, and some it takes, on either side of each rule.
TEST(MessageRewrite, SameBodiesRefused) {
    // Two cases hold a NUL byte and give their length, 7 and 5, since a C string would end there.
    // 1e400 and 400 nines are well-formed numbers beyond the largest double, about 1.8e308. The
    // bytes ed a0 80 are a surrogate written as UTF-8 and c0 af is an overlong slash, neither of
    // which is valid UTF-8. An object around nested(127) is 128 deep and one around nested(128) is
    // 129, so the limit is met with mixed containers too.
    const std::string cases[] = {
        "",
        " ",
        "[1,]",
        "{\"a\":1,}",
        "[01]",
        "[-]",
        "[1.]",
        "[1e]",
        "[.5]",
        "[1e400]",
        "[-1e400]",
        "[" + std::string(400, '9') + "]",
        "[tru]",
        "[truex]",
        "[nul]",
        "{\"a\" 1}",
        "{a:1}",
        "{\"a\":1",
        "[\"a]",
        std::string("[\"a\0b\"]", 7),
        std::string("{}\0{}", 5),
        "[\"\x01\"]",
        "[\"\xff\"]",
        "[\"\xed\xa0\x80\"]",
        "[\"\xc0\xaf\"]",
        "[\"\\q\"]",
        "[\"\\u12\"]",
        "[\"\\u12G4\"]",
        "[\"\\\"]",
        "[\"\\ud800\\uZZZZ\"]",
        "{\"a\":1}{\"b\":2}",
        "{\"a\":1} x",
        "\xEF\xBB\xBF{}",
        "[1]\t\r\n ",
        nested(128),
        nested(129),
        "{\"a\":" + nested(127) + "}",
        "{\"a\":" + nested(128) + "}",
        "[\x7f]",
        "[\"\x7f\"]",
    };
    for (const std::string& body : cases)
        expect_same(body, "case");
}

// Random values shaped like messages, written with random blanks, escapes, member orders
// and repeated keys, then damaged at random: the two relays agree on every one.
class Generator {
public:
    // One engine feeds every choice, so a build makes the same bodies on each run and a failure
    // can be repeated from its number. Adding or removing a single draw changes all the bodies
    // that come after it.
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    // Below depth 5 the draw covers all seven cases; from there on it covers four, which are
    // numbers, literals and paths, so the recursion ends. A container can start at depth 4 at the
    // latest, so value(0) nests at most five deep, far under the limit. Paths hold two cases to
    // come up more often.
    std::string value(int depth) {
        switch (pick(depth > 4 ? 4 : 7)) {
        case 0:
            return number();
        case 1:
            return pick(3) == 0 ? "null" : (pick(2) ? "true" : "false");
        case 2:
        case 3:
            return string(path());
        case 4:
            return string(word());
        case 5: {
            std::string out = "[" + blank();
            // The count is drawn once, before the first item. Zero is possible, which gives an
            // empty array with perhaps a blank inside.
            for (int i = 0, n = pick(4); i < n; ++i)
                out += (i ? "," + blank() : "") + value(depth + 1) + blank();
            return out + "]";
        }
        default: {
            std::string out = "{" + blank();
            // Keys come from a short list, so the same one can turn up twice in an object, often
            // with different escapes, and the relays must agree on which value is kept.
            for (int i = 0, n = pick(5); i < n; ++i) {
                out += (i ? "," + blank() : "") + string(key()) + blank() + ":" + blank() +
                       value(depth + 1) + blank();
            }
            return out + "}";
        }
        }
    }

    // Makes one to three edits to a copy, each removing, inserting or replacing a byte. The result
    // may still be valid JSON, so neither outcome is assumed. The loop stops when the text runs
    // empty, because the position is a remainder by its size.
    std::string damaged(std::string text) {
        for (int i = 0, n = pick(3) + 1; i < n && !text.empty(); ++i) {
            const std::size_t at = rng_() % text.size();
            // Mostly bytes that carry meaning in JSON, then a control byte, one that never occurs
            // in UTF-8 and one that needs two more after it. The size less one leaves out the
            // literal's closing NUL.
            static constexpr char BYTES[] = "\"\\,:[]{}0-.eu \x01\xff\xe4";
            switch (pick(3)) {
            case 0:
                text.erase(at, 1);
                break;
            case 1:
                text.insert(at, 1, BYTES[pick(sizeof BYTES - 1)]);
                break;
            default:
                text[at] = BYTES[pick(sizeof BYTES - 1)];
            }
        }
        return text;
    }

    // An object of `members` members whose keys are about `distinct` texts, now and then a
    // key of a message (some of them paths that move), each written with escapes at random.
    std::string object(std::size_t members, std::size_t distinct) {
        std::string out = "{";
        for (std::size_t i = 0; i < members; ++i) {
            // With 70,000 members over 20,000 texts a key comes up about three and a half times,
            // so most members written are later replaced.
            const std::string k = pick(50) == 0 ? key() : "k" + std::to_string(rng_() % distinct);
            // Depth 5 gives a plain value and depth 4 may give an array or object, so containers
            // are a small share of the members and stay shallow.
            out += (i > 0 ? "," : "") + string(k) + ":" + value(pick(8) == 0 ? 4 : 5);
        }
        return out + "}";
    }

    // Gives 0 to n - 1, so n must be above zero. pick(2) serves as a coin toss and pick(6) == 0 as
    // a chance of one in six.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

private:
    std::string blank() {
        // Three of the seven are empty, and the others use the four blanks JSON allows between
        // tokens.
        static constexpr const char* BLANKS[] = {"", "", "", " ", "\n", "\t ", "\r\n"};
        return BLANKS[pick(7)];
    }
    std::string number() {
        // The long integers stand at the edges of 64 bits: the largest unsigned value and the
        // lowest signed one, each followed by the next number out, which no longer fits.
        static constexpr const char* NUMBERS[] = {"0",
                                                  "-0",
                                                  "7",
                                                  "-12",
                                                  "3.25",
                                                  "1e3",
                                                  "2E-2",
                                                  "-0.0",
                                                  "1e308",
                                                  "18446744073709551615",
                                                  "18446744073709551616",
                                                  "-9223372036854775808",
                                                  "-9223372036854775809",
                                                  "0.30000000000000004"};
        return NUMBERS[pick(std::size(NUMBERS))];
    }
    std::string key() {
        // The two a.lua keys differ only in their root, so a move can bring them close to or onto
        // each other, while b.lua has no partner in the list.
        static constexpr const char* KEYS[] = {"uri",
                                               "text",
                                               "label",
                                               "newText",
                                               "value",
                                               "range",
                                               "a",
                                               "b",
                                               "changes",
                                               "message",
                                               "targetUri",
                                               "file:///p/real/a.lua",
                                               "file:///p/\xE9\x95\x9C mirror/a.lua",
                                               "file:///p/real/b.lua",
                                               "\xe4\xb8\xad"};
        return KEYS[pick(std::size(KEYS))];
    }
    std::string word() {
        // These include texts that must be escaped (a quote, a backslash, control bytes),
        // characters of three and four bytes, an empty text, and near misses for a path such as
        // "p/real/a", which has no leading slash.
        static constexpr const char* WORDS[] = {"",         "x",
                                                "C:",       "2.0",
                                                "a\"b",     "\xe4\xb8\xad\xe6\x96\x87",
                                                "\x01\x1f", "\\",
                                                "p/real/a", "\xf0\x9f\x98\x80"};
        return WORDS[pick(std::size(WORDS))];
    }
    std::string path() {
        // Beside plain paths under either root there are dot segments and doubled slashes,
        // "/p/realx", which starts with the real root's letters but is another directory,
        // lowercase percent escapes, and %D6%D0, whose bytes are not valid UTF-8.
        static constexpr const char* PATHS[] = {
            "/p/real",
            "/p/real/a.lua",
            "/p/real/dir/../b.lua",
            "//p/./real/c.lua",
            "/p/realx/a.lua",
            "/p/\xE9\x95\x9C mirror/a.lua",
            "file:///p/real/a.lua",
            "file:///p/real/%E4%B8%AD%20a.lua",
            "file:///p/%E9%95%9C%20mirror/x/y.lua",
            "file:///p/%e9%95%9c%20mirror",
            "file://localhost/p/real/l.lua",
            "file:///p/real/%D6%D0.lua",
            "file:///C:/p/real/a.lua",
            "file:///elsewhere/a.lua",
        };
        return PATHS[pick(std::size(PATHS))];
    }
    // A JSON string of `text`, each character escaped or not at random.
    std::string string(std::string_view text) {
        std::string out = "\"";
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            // A quote, a backslash and control bytes have to be escaped for the string to be
            // valid; any other byte is escaped one time in six. The first three are all below
            // 0x80, so they always take the branch that escapes them.
            if (c == '"' || c == '\\' || c < 0x20 || pick(6) == 0) {
                if (c < 0x80) {
                    static constexpr char SHORT[] = {'"', '\\', '/', '\b', '\f', '\n', '\r', '\t'};
                    static constexpr char NAME[] = {'"', '\\', '/', 'b', 'f', 'n', 'r', 't'};
                    const auto* at = std::find(std::begin(SHORT), std::end(SHORT), c);
                    if (at != std::end(SHORT) && pick(2)) {
                        out += '\\';
                        out += NAME[at - std::begin(SHORT)];
                    } else {
                        // The escape is six characters and a closing NUL, which fits in eight
                        // because c is below 0x80 here.
                        char u[8];
                        std::snprintf(u, sizeof u, pick(2) ? "\\u%04x" : "\\u%04X", c);
                        out += u;
                    }
                    continue;
                }
            }
            out += static_cast<char>(c);
        }
        // Now and then half a surrogate pair, or a whole one.
        if (pick(12) == 0) out += pick(2) ? "\\ud83d" : "\\ud83d\\ude00";
        return out + "\"";
    }

    std::mt19937 rng_;
};

TEST(MessageRewrite, RandomBodiesAgree) {
    // The fixed seed makes "generated #17" the same body on every run of a build. Each round also
    // checks a damaged copy, which covers refusals that value() alone would not produce.
    Generator gen(20261217);
    for (int i = 0; i < 4000; ++i) {
        const std::string body = gen.value(0);
        expect_same(body, "generated #" + std::to_string(i));
        expect_same(gen.damaged(body), "damaged #" + std::to_string(i));
    }
}

TEST(MessageRewrite, ReadsWhatTheMirrorNeeds) {
    const std::string body =
        R"({"method":"x","params":{"textDocument":{"uri":"file:///a"},"changes":[{"uri":"file:///b"},{"type":1},{"uri":2},{"uri":"file:\/\/\/c","uri":"file:///d"}]},"method":"workspace\/didChangeWatchedFiles"})";
    auto message = Message::read(body, DEPTH);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text({"method"}), "workspace/didChangeWatchedFiles");
    EXPECT_EQ(message->text({"params", "textDocument", "uri"}), "file:///a");
    // The chain exists but ends at an object, which gives none just as the missing link below
    // does.
    EXPECT_EQ(message->text({"params", "textDocument"}), std::nullopt);
    EXPECT_EQ(message->text({"params", "missing", "uri"}), std::nullopt);
    std::vector<std::string> uris;
    message->each_text({"params", "changes"}, "uri",
                       [&](const std::string& u) { uris.push_back(u); });
    EXPECT_EQ(uris, (std::vector<std::string>{"file:///b", "file:///d"}));
}

// Texts longer than a block, and one longer than the first, framed whole.
TEST(MessageRewrite, LargeTextsCrossBlocks) {
    // A little over a mebibyte, 1,052,672 bytes, carried once by a text that stays and once by a
    // path that may move. The third body is a single number of 65,536 digits.
    const std::string big((1 << 20) + 4096, 'x');
    for (const std::string& body : {"{\"text\":\"" + big + "\"}", "[\"/p/real/" + big + "\"]",
                                    "[" + std::string(1 << 16, '1') + "]"}) {
        expect_same(body, "large");
    }
}

// Paths that get longer, and numbers the library writes longer, outgrow the text's first
// guess at every size up to past a block, in one direction; they shrink in the other.
TEST(MessageRewrite, TextsThatOutgrowTheirBody) {
    // The Text is sized from the body, so the gap between guess and result grows with the item
    // count, from a few bytes to many kilobytes.
    for (const std::size_t items : {1, 3, 40, 500, 30000}) {
        expect_same(
            joined("[", items,
                   [](std::size_t i) { return "\"file:///p/real/" + std::to_string(i) + "\""; }) +
                "]",
            "paths");
        expect_same(joined("{\"a\":[", items, [](std::size_t) { return std::string("1E5"); }) + "}",
                    "numbers");
    }
}

// Objects of many members, past the point where their members are counted before they are
// kept: one key repeated (its last value wins), distinct keys out of order, keys written
// with escapes, the same keys with and without escapes, keys that move, and members that are
// arrays, objects and paths.
TEST(MessageRewrite, ObjectsOfManyMembers) {
    // Just above 65,536, the count past which the header gives an object's members a different
    // cost. At or below that number these bodies would no longer reach that handling.
    constexpr std::size_t MEMBERS = 70000;
    // Digits come out lowest first, so 35 is "z" and 36 is "01". Rising numbers therefore do not
    // give keys in ascending order, which makes the writer sort. The loop runs once even for 0,
    // giving "0", and no two numbers share a key.
    const auto base36 = [](std::size_t i) {
        std::string key;
        do {
            key += "0123456789abcdefghijklmnopqrstuvwxyz"[i % 36];
            i /= 36;
        } while (i > 0);
        return key;
    };
    const auto escaped = [](std::string_view key) {
        std::string out;
        for (const char c : key) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        }
        return out;
    };
    // The first body repeats one key, so all that may remain of it is "a" with 69999. The second
    // has no repeats and arrives out of order, so every member is kept and has to be sorted.
    const std::string bodies[] = {
        joined("{", MEMBERS, [](std::size_t i) { return "\"a\":" + std::to_string(i); }) + "}",
        joined("{", MEMBERS, [&](std::size_t i) { return "\"" + base36(i) + "\":0"; }) + "}",
        // Each key two or three times, written without and with escapes in turn.
        joined("{", MEMBERS,
               [&](std::size_t i) {
                   // Key "5" is written plain at 5, escaped at 30005 and plain again at 60005, and
                   // the last value, 60005, must win. The two spellings have to count as one key
                   // for that.
                   const std::string key = base36(i % 30000);
                   return "\"" + ((i / 30000) % 2 == 0 ? key : escaped(key)) +
                          "\":" + std::to_string(i);
               }) +
            "}",
        // Edit arrays under keys that move, some of them escaped, meeting keys already there.
        joined("{", MEMBERS,
               [&](std::size_t i) {
                   // Names repeat every 20,000 members while the form depends on i % 9, so one
                   // name meets different roots: 0.lua is under the real root at 0 and under the
                   // mirror at 20000, where the remainder is 2. Moving either root then brings two
                   // arrays to the same file.
                   const std::string name = base36(i % 20000) + ".lua";
                   switch (i % 9) {
                   case 0:
                       return "\"file:\\/\\/\\/p\\/real\\/" + name + "\":[" + std::to_string(i) +
                              "]";
                   case 1:
                       return "\"file:///p/real/" + name + "\":[" + std::to_string(i) + "]";
                   case 2:
                       return "\"file:///p/%E9%95%9C%20mirror/" + escaped(name) + "\":[" +
                              std::to_string(i) + "]";
                   default:
                       return "\"" + escaped(base36(i)) + "\":" + std::to_string(i);
                   }
               }) +
            "}",
        joined("{", MEMBERS,
               [&](std::size_t i) {
                   const std::string key = base36(i % 50000);
                   switch (i % 4) {
                   case 0:
                       return "\"\\u0061" + key + "\":\"/p/real/" + key + "\"";
                   case 1:
                       return "\"" + key + "\":[\"file:///p/real/" + key + "\"]";
                   case 2:
                       return "\"" + key + "\":{\"uri\":\"/p/real\",\"k\":{}}";
                   default:
                       return "\"text\":\"/p/real/" + key + "\"";
                   }
               }) +
            "}",
    };
    for (const std::string& body : bodies)
        expect_same(body, "many members");
    // A generator of its own, so changes to the draws in the other random test leave this body as
    // it is.
    Generator gen(20261218);
    expect_same(gen.object(MEMBERS, 20000), "random many members");
}

} // namespace
} // namespace kiv_ls::proxy
