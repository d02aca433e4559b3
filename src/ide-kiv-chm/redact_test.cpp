#include "ide-kiv-chm/redact.hpp"

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using ide_kiv_chm::sensitive::Category;
using ide_kiv_chm::sensitive::category_from_id;
using ide_kiv_chm::sensitive::category_id;
using ide_kiv_chm::sensitive::compile_rules;
using ide_kiv_chm::sensitive::Hit;
using ide_kiv_chm::sensitive::redact;
using ide_kiv_chm::sensitive::redact_hits;
using ide_kiv_chm::sensitive::Rule;
using ide_kiv_chm::sensitive::rules;
using ide_kiv_chm::sensitive::scan;

const Rule& rule_named(std::string_view id) {
    for (const Rule& r : rules()) {
        if (r.id == id) return r;
    }
    throw std::runtime_error("no rule " + std::string(id));
}

TEST(Category, IdsInDeclaredOrder) {
    constexpr std::string_view ids[] = {"ip", "credential", "secret", "connection", "serverUrl"};
    for (std::uint8_t i = 0; i < 5; ++i) {
        EXPECT_EQ(category_id(static_cast<Category>(i)), ids[i]);
        EXPECT_EQ(category_from_id(ids[i]), static_cast<Category>(i));
    }
    for (std::string_view other : {"IP", "serverurl", "server-url", "", "ip "}) {
        EXPECT_EQ(category_from_id(other), std::nullopt) << other;
    }
}

TEST(Rules, BuiltinTableInScanningOrder) {
    struct Expect {
        std::string_view id;
        Category category;
        bool ignore;
    };
    const Expect expected[] = {
        {"ipv4", Category::Ip, true},
        {"password", Category::Credential, true},
        {"account", Category::Credential, false},
        {"url-userinfo", Category::Credential, false},
        {"connection-url", Category::Connection, false},
        {"connection-string", Category::Connection, false},
        {"secret-assign", Category::Secret, false},
        {"secret-literal", Category::Secret, false},
        {"server-url", Category::ServerUrl, true},
    };
    const auto& table = rules();
    ASSERT_EQ(table.size(), std::size(expected));
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].id, expected[i].id);
        EXPECT_EQ(table[i].category, expected[i].category) << table[i].id;
        EXPECT_EQ(table[i].group, std::optional<std::string>("v")) << table[i].id;
        EXPECT_EQ(table[i].ignore.has_value(), expected[i].ignore) << table[i].id;
        EXPECT_TRUE(table[i].pattern.group_index("v").has_value()) << table[i].id;
    }
    // Every call hands out the same table.
    EXPECT_EQ(&rules(), &table);
}

struct RedactCase {
    std::string_view text;
    std::string_view expected;
};

void expect_redactions(std::span<const RedactCase> cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(redact(c.text), c.expected) << "text: " << c.text;
    }
}

TEST(Redact, IpAddresses) {
    const RedactCase cases[] = {
        {"服务器IP：192.168.1.100", "服务器IP：[REDACTED:ip]"},
        {"地址 8.8.8.8 可用", "地址 [REDACTED:ip] 可用"},
        {"10.0.0.1", "[REDACTED:ip]"},
        {"IP 是 10.0.0.1。", "IP 是 [REDACTED:ip]。"},
        {"end 10.0.0.1.", "end [REDACTED:ip]."},
        {"1.2.3.4,5.6.7.8", "[REDACTED:ip],[REDACTED:ip]"},
        {"a\n172.16.0.9\nb", "a\n[REDACTED:ip]\nb"},
        // Not addresses, or addresses that are not worth hiding.
        {"127.0.0.1", "127.0.0.1"},
        {"本机 127.10.20.30 回环", "本机 127.10.20.30 回环"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.0", "255.255.255.0"},
        {"版本 1.2.3.4.5", "版本 1.2.3.4.5"},
        {"256.1.1.1", "256.1.1.1"},
        {"01.2.3.4", "01.2.3.4"},
        {"v10.0.0.1", "v10.0.0.1"},
        {"a_10.0.0.1", "a_10.0.0.1"},
        {"1.2.3", "1.2.3"},
    };
    expect_redactions(cases);
}

TEST(Redact, PasswordsAndAccounts) {
    const RedactCase cases[] = {
        {"密码：123456", "密码：[REDACTED:credential]"},
        {"数据库密码=abc", "数据库密码=[REDACTED:credential]"},
        {"口令 ＝ s3cret，下一步", "口令 ＝ [REDACTED:credential]，下一步"},
        {"password = abc123, user", "password = [REDACTED:credential], user"},
        {"PassWord:Hunter2", "PassWord:[REDACTED:credential]"},
        {"pwd=a1;next", "pwd=[REDACTED:credential];next"},
        {"(passwd: q1w2)", "(passwd: [REDACTED:credential]"},
        {"密码：默认 123456", "密码：默认 [REDACTED:credential]"},
        {"密码：xxxx1", "密码：[REDACTED:credential]"},
        {"账号：admin", "账号：[REDACTED:credential]"},
        {"用户名=sa；密码=123", "用户名=[REDACTED:credential]；密码=[REDACTED:credential]"},
        {"登录名: 默认\tgm001", "登录名: 默认\t[REDACTED:credential]"},
        // Placeholders stay.
        {"password: null", "password: null"},
        {"密码：NONE", "密码：NONE"},
        {"密码：nil", "密码：nil"},
        {"pwd=True", "pwd=True"},
        {"password=false", "password=false"},
        {"密码=***", "密码=***"},
        {"密码: xxx", "密码: xxx"},
        {"密码：...", "密码：..."},
        {"password=\"\"", "password=\"\""},
        {"password=''", "password=''"},
        // English keywords inside longer identifiers do not count.
        {"mypassword=abc", "mypassword=abc"},
        {"db_password=abc", "db_password=abc"},
        {"userpwd=abc", "userpwd=abc"},
        // Already redacted.
        {"账号：[REDACTED:credential]", "账号：[REDACTED:credential]"},
        {"密码说明", "密码说明"},
    };
    expect_redactions(cases);
}

TEST(Redact, UrlUserinfo) {
    const RedactCase cases[] = {
        {"ftp://user:pass@files.example.com/x", "ftp://[REDACTED:credential]@files.example.com/x"},
        {"git+ssh://me:tok@host/repo", "git+ssh://[REDACTED:credential]@host/repo"},
        {"https://user@host/x", "https://user@host/x"},
    };
    expect_redactions(cases);
}

TEST(Redact, Connections) {
    const RedactCase cases[] = {
        {"jdbc:mysql://db.example.com:3306/game", "[REDACTED:connection]"},
        {"连接 redis://cache.local:6379) 后", "连接 [REDACTED:connection]) 后"},
        {"MongoDB+SRV://cluster0/app 'x'", "[REDACTED:connection] 'x'"},
        // User, password and address inside merge into the earliest, longest hit.
        {"mysql://root:pw@10.1.2.3:3306/db", "[REDACTED:connection]"},
        {"Server=10.0.0.5;Database=mir;Uid=sa;Pwd=123", "[REDACTED:connection]"},
        {"Provider=SQLOLEDB.1;Data Source=gamedb\nnext", "[REDACTED:connection]\nnext"},
        {"\"Data Source=x;Initial Catalog=y\"", "\"[REDACTED:connection]\""},
        {"server = localhost", "server = localhost"},
        {"myserver=a;b", "myserver=a;b"},
        {"http-redis://x", "http-[REDACTED:connection]"},
    };
    expect_redactions(cases);
}

TEST(Redact, Secrets) {
    const RedactCase cases[] = {
        {"api_key = abcdef123456", "api_key = [REDACTED:secret]"},
        {"\"token\": \"abcd1234efgh\"", "\"token\": \"[REDACTED:secret]\""},
        {"AppSecret：Zm9vYmFyYmF6", "AppSecret：[REDACTED:secret]"},
        {"access-token=a.b-c_d+e/f=", "access-token=[REDACTED:secret]"},
        {"token=short", "token=short"},
        {"mytoken=abcdefgh1234", "mytoken=abcdefgh1234"},
        // Well-known formats anywhere.
        {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.sig12345", "jwt [REDACTED:secret]"},
        {"key AKIAIOSFODNN7EXAMPLE done", "key [REDACTED:secret] done"},
        {"sk-abcdefghijklmnopqrstuvwx", "[REDACTED:secret]"},
        {"ghp_abcdefghijklmnopqrstuvwxyz0123456789", "[REDACTED:secret]"},
        {"gho_ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "[REDACTED:secret]"},
        {"-----BEGIN RSA PRIVATE KEY-----\nMIIE", "[REDACTED:secret]\nMIIE"},
        {"-----BEGIN PRIVATE KEY-----", "[REDACTED:secret]"},
        {"-----BEGIN OPENSSH PRIVATE KEY-----", "[REDACTED:secret]"},
        {"-----BEGIN PUBLIC KEY-----", "-----BEGIN PUBLIC KEY-----"},
        {"xAKIAIOSFODNN7EXAMPLE", "xAKIAIOSFODNN7EXAMPLE"},
        {"AKIAIOSFODNN7EXAMPL", "AKIAIOSFODNN7EXAMPL"},
        {"sk-short", "sk-short"},
        {"task-abcdefghijklmnopqrstuvwxyz", "task-abcdefghijklmnopqrstuvwxyz"},
        {"my-sk-abcdefghijklmnopqrstuvwx", "my-sk-abcdefghijklmnopqrstuvwx"},
        {"ghx_abcdefghijklmnopqrstuvwxyz0123456789", "ghx_abcdefghijklmnopqrstuvwxyz0123456789"},
        {"ghp_abc", "ghp_abc"},
        {"eyJabc.def.ghi", "eyJabc.def.ghi"},
    };
    expect_redactions(cases);
}

TEST(Redact, ServerUrls) {
    const RedactCase cases[] = {
        {"http://mir.example.com:8080/login", "[REDACTED:serverUrl]"},
        {"访问 http://192.168.0.10/admin 即可", "访问 [REDACTED:serverUrl] 即可"},
        {"（见 http://a.b.com:81/x）", "（见 [REDACTED:serverUrl]）"},
        {"http://a.com:80,http://b.com:81", "[REDACTED:serverUrl],[REDACTED:serverUrl]"},
        {"WSS://Game.Example:443?x=1#top", "[REDACTED:serverUrl]"},
        {"<http://a.com:8080>", "<[REDACTED:serverUrl]>"},
        // Local and broadcast hosts, and hosts without a port, stay.
        {"http://localhost:8080/", "http://localhost:8080/"},
        {"HTTP://LOCALHOST:80", "HTTP://LOCALHOST:80"},
        {"http://127.0.0.1:7000", "http://127.0.0.1:7000"},
        {"http://0.0.0.0:80", "http://0.0.0.0:80"},
        {"https://255.255.255.255/", "https://255.255.255.255/"},
        {"https://www.example.com/path", "https://www.example.com/path"},
        {"http://a.com:8", "http://a.com:8"},
    };
    expect_redactions(cases);
}

TEST(Redact, PlainTextComesBackByteForByte) {
    const RedactCase cases[] = {
        {"", ""},
        {"没有敏感值的帮助文本。\r\nSENDMSG 0 你好", "没有敏感值的帮助文本。\r\nSENDMSG 0 你好"},
        {"\xff\xfe 10.0.0.1", "\xff\xfe 10.0.0.1"},
    };
    expect_redactions(cases);
}

TEST(IgnorePatterns, WrittenFromTheirDescriptions) {
    struct Case {
        std::string_view rule;
        std::string_view value;
        bool ignored;
    };
    const Case cases[] = {
        {"ipv4", "127.0.0.1", true},
        {"ipv4", "127.255.3.4", true},
        {"ipv4", "0.0.0.0", true},
        {"ipv4", "255.255.255.0", true},
        {"ipv4", "255.0.0.1", true},
        {"ipv4", "0.0.0.1", false},
        {"ipv4", "10.0.0.0", false},
        {"ipv4", "1.127.0.0", false},
        {"ipv4", "25.5.5.5", false},
        {"ipv4", "12.7.0.1", false},
        {"password", "NULL", true},
        {"password", "**", true},
        {"password", "XXX", true},
        {"password", "..", true},
        {"password", ".", false},
        {"password", "nullx", false},
        {"server-url", "http://localhost:8080", true},
        {"server-url", "HTTPS://LocalHost:443/x", true},
        {"server-url", "ws://127.0.0.1:9000", true},
        {"server-url", "ftp://0.0.0.0:21", true},
        {"server-url", "http://[::1]:80", true},
        {"server-url", "http://255.255.255.255/", true},
        {"server-url", "http://10.0.0.1:80", false},
        {"server-url", "http://mylocalhost:80", false},
        {"server-url", "http://1.255.0.0/", false},
        {"server-url", "x http://localhost:80", false},
    };
    for (const auto& c : cases) {
        const Rule& r = rule_named(c.rule);
        ASSERT_TRUE(r.ignore.has_value()) << c.rule;
        EXPECT_EQ(r.ignore->is_match(c.value), c.ignored) << c.rule << " " << c.value;
    }
}

TEST(SecretLiteral, EachFormatMatchesItsWholeValue) {
    struct Case {
        std::string_view text;
        std::string_view value; // empty: no match
    };
    const Case cases[] = {
        {"eyJ12345678.12345678.abcd", "eyJ12345678.12345678.abcd"},
        {"eyJ1234567.12345678.abcd", ""},
        {"eyJ12345678.1234567.abcd", ""},
        {"eyJ12345678.12345678.abc", ""},
        {"eyJ-_aZ0123.a-b_c-d_.x-_y and more", "eyJ-_aZ0123.a-b_c-d_.x-_y"},
        {"AKIA0123456789ABCDEF", "AKIA0123456789ABCDEF"},
        {"AKIA0123456789ABCDEFGH", "AKIA0123456789ABCDEF"},
        {"AKIA0123456789abcdef", ""},
        {"sk-0123456789abcdefghij", "sk-0123456789abcdefghij"},
        {"sk-0123456789abcdefghi", ""},
        {"ghs_012345678901234567890123456789", "ghs_012345678901234567890123456789"},
        {"ghr_01234567890123456789012345678", ""},
        {"ghu_012345678901234567890123456789", "ghu_012345678901234567890123456789"},
        {"-----BEGIN EC PRIVATE KEY-----", "-----BEGIN EC PRIVATE KEY-----"},
        {"-----BEGIN ENCRYPTED PRIVATE KEY-----", "-----BEGIN ENCRYPTED PRIVATE KEY-----"},
        {"-----BEGIN rsa PRIVATE KEY-----", ""},
        {"-----BEGIN CERTIFICATE-----", ""},
        {"x\n-----BEGIN PRIVATE KEY-----", "-----BEGIN PRIVATE KEY-----"},
        {"a-AKIA0123456789ABCDEF", ""},
        {"_sk-0123456789abcdefghij", ""},
        {"（AKIA0123456789ABCDEF）", "AKIA0123456789ABCDEF"},
    };
    const Rule& r = rule_named("secret-literal");
    for (const auto& c : cases) {
        const std::vector<Hit> hits = scan(c.text, std::span<const Rule>(&r, 1));
        if (c.value.empty()) {
            EXPECT_TRUE(hits.empty()) << c.text;
            continue;
        }
        ASSERT_EQ(hits.size(), 1u) << c.text;
        EXPECT_EQ(c.text.substr(hits[0].start, hits[0].end - hits[0].start), c.value) << c.text;
    }
}

TEST(Scan, OrderLinesAndOffsets) {
    const std::string text =
        "a\r\n密码=1\nb 10.0.0.1\ntoken=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.sig12345";
    const std::vector<Hit> hits = scan(text);
    const std::size_t pw = text.find("=1") + 1;
    const std::size_t ip = text.find("10.0.0.1");
    const std::size_t jwt = text.find("eyJ");
    const std::vector<Hit> expected = {
        {"password", Category::Credential, pw, pw + 1, 2},
        {"ipv4", Category::Ip, ip, ip + 8, 3},
        // Same start: ordered by rule id.
        {"secret-assign", Category::Secret, jwt, text.size(), 4},
        {"secret-literal", Category::Secret, jwt, text.size(), 4},
    };
    EXPECT_EQ(hits, expected);
}

TEST(Scan, NextSearchStartsWhereTheValueEnds) {
    // The comma consumed after the first address opens the second match.
    const std::vector<Hit> hits = scan("1.2.3.4,5.6.7.8,9.9.9.9");
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].start, 0u);
    EXPECT_EQ(hits[1].start, 8u);
    EXPECT_EQ(hits[2].start, 16u);
}

TEST(RedactHits, MergesTouchingAndOverlappingSpans) {
    struct Case {
        std::string_view text;
        std::vector<Hit> hits;
        std::string_view expected;
    };
    const Case cases[] = {
        {"abcdefghij", {}, "abcdefghij"},
        {"abcdefghij", {{"a", Category::Ip, 2, 4, 1}}, "ab[REDACTED:ip]efghij"},
        // Touching spans: one marker, named by the earlier hit.
        {"abcdefghij",
         {{"b", Category::Secret, 4, 6, 1}, {"a", Category::Ip, 2, 4, 1}},
         "ab[REDACTED:ip]ghij"},
        // Same start: the longer span names the group, whatever the input order.
        {"abcdefghij",
         {{"a", Category::Credential, 2, 4, 1}, {"b", Category::Connection, 2, 8, 1}},
         "ab[REDACTED:connection]ij"},
        // A hit inside another adds nothing.
        {"abcdefghij",
         {{"a", Category::ServerUrl, 0, 10, 1}, {"b", Category::Ip, 3, 5, 1}},
         "[REDACTED:serverUrl]"},
        // Separate spans keep the text between them.
        {"abcdefghij",
         {{"a", Category::Ip, 0, 1, 1}, {"b", Category::Secret, 9, 10, 1}},
         "[REDACTED:ip]bcdefghi[REDACTED:secret]"},
        // Spans past the end of the text are cut at its end.
        {"abc", {{"a", Category::Ip, 1, 99, 1}}, "a[REDACTED:ip]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact_hits(c.text, c.hits), c.expected) << c.text;
    }
}

TEST(CompileRules, UnreadableFilesGiveNoRules) {
    const std::string_view files[] = {
        "",
        "not json",
        "[]",
        "{}",
        R"({"version":1})",
        R"({"rules":{}})",
        R"({"rules":[{"id":"a","category":"ip","pattern":"x"}]} x)",
        R"({"rules":[],"rules":[]})",
        R"({"rules":[{"id":"a","id":"b","category":"ip","pattern":"x"}]})",
        R"({"rules":[{"id":"a","category":"ip"}]})",
        R"({"rules":[{"id":"a","category":"ip","pattern":null}]})",
        R"({"rules":[{"id":"a","category":"ip","pattern":"x","group":7}]})",
        R"({"rules":["x"]})",
    };
    for (std::string_view f : files) {
        EXPECT_TRUE(compile_rules(f).empty()) << f;
    }
}

TEST(CompileRules, BadRulesAloneAreDropped) {
    const auto table = compile_rules(R"json({
        "version": "anything", "doc": 3, "categories": null,
        "rules": [
            {"id": "upper", "category": "IP", "pattern": "x"},
            {"id": "keep1", "category": "secret", "note": "n", "pattern": "(?P<v>k+)", "group": "v", "extra": [1]},
            {"id": "badpattern", "category": "ip", "pattern": "("},
            {"id": "badignore", "category": "ip", "pattern": "x", "ignoreValue": "["},
            {"id": "keep2", "category": "serverUrl", "pattern": "y+", "group": null, "ignoreValue": "^yyy$"}
        ]})json");
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].id, "keep1");
    EXPECT_EQ(table[1].id, "keep2");

    EXPECT_EQ(redact_hits("akk yy yyy", scan("akk yy yyy", table)),
              "a[REDACTED:secret] [REDACTED:serverUrl] yyy");
}

TEST(CompileRules, GroupFallsBackToTheWholeMatch) {
    const auto table = compile_rules(R"json({"rules": [
        {"id": "named", "category": "ip", "pattern": "<(?P<v>[a-z]+)>", "group": "v"},
        {"id": "missing", "category": "secret", "pattern": "\\[(?P<w>[0-9]+)\\]", "group": "v"},
        {"id": "unset", "category": "connection", "pattern": "#(?P<v>q)?#", "group": "v"}
    ]})json");
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(redact_hits("<ab> [12] ##", scan("<ab> [12] ##", table)),
              "<[REDACTED:ip]> [REDACTED:secret] [REDACTED:connection]");
}

} // namespace
