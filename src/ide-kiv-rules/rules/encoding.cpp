/*
 * Checks how a source file's bytes are encoded and appends a Hit for each problem. The work is
 * split in two: a predicate picks files by extension, mostly together with zone, and a check then
 * looks at the encoding, decoded text or line-end counts that SourceFile holds. The checks do not
 * repeat the predicate's test, so the caller has to ask it first. They share no state, and one
 * file can draw hits from several of them.
 */
#include "ide-kiv-rules/rules/encoding.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

#include "ide-core/unicode.hpp"
#include "ide-kiv-rules/rules/common.hpp"

namespace ide_kiv_rules::rules::encoding {

using corpus::Zone;
using text::Enc;

namespace {

bool ext_in(const SourceFile& f, std::initializer_list<std::string_view> exts) {
    for (std::string_view e : exts)
        if (f.ext == e) return true;
    return false;
}

// Compares enum values, so the zones from clientFramework to clientOther must stay contiguous in
// Zone; reordering the enum changes the answer.
bool client_zone(Zone z) {
    const auto v = static_cast<unsigned>(z);
    return v >= static_cast<unsigned>(Zone::clientFramework) &&
           v <= static_cast<unsigned>(Zone::clientOther);
}

} // namespace

bool bom_applies(const Corpus&, const SourceFile& f) {
    return f.ext == "lua" || (client_zone(f.zone) && ext_in(f, {"txt", "json"}));
}

void bom(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    if (!f.starts_with_bom()) return;
    Hit h = Hit::file("文件以 UTF-8 BOM(EF BB BF) 开头",
                      "去掉开头三个字节；客户端/Lua 文件一律 UTF-8 无 BOM");
    h.line = h.col = h.end_line = h.end_col = 1;
    h.fixes.push_back(QuickFix{"去掉 BOM", {StripBom{}}});
    out.push_back(std::move(h));
}

bool fffd_applies(const Corpus&, const SourceFile& f) {
    return ext_in(f, {"json", "lua", "txt", "csv", "ini"});
}

void fffd(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    // Text that did not decode strictly gets one file-level hit and no search, since a U+FFFD in
    // it could come from the decoder and not from the file.
    if (!f.clean()) {
        out.push_back(
            Hit::file(fill("文件无法按 {} 严格解码，字节已损坏", {text::enc_name(f.enc())}),
                      "从版本库或备份还原后重改；服务端文件只能按 GBK 写"));
        return;
    }
    const std::size_t at = f.text().find("\xEF\xBF\xBD");
    if (at == std::string::npos) return;
    // U+FFFD takes three bytes in UTF-8, hence at + 3; only the first one is reported.
    out.push_back(span_hit(f, "含 U+FFFD 替换字符，说明中文被写坏过",
                           "还原该行原文，服务端按 GBK 重写", at, at + 3));
}

bool server_text(const Corpus&, const SourceFile& f) {
    return (f.zone == Zone::serverDev || f.zone == Zone::serverProduct) &&
           ext_in(f, {"lua", "txt", "ini", "csv"});
}

void server_not_gbk(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    if (f.enc() != Enc::Utf8 && f.enc() != Enc::Utf8Bom) return;
    out.push_back(Hit::file("服务端文件内容是 UTF-8（应为 GBK），游戏里会乱码",
                            "按 GBK 重写该文件（IDE 保存时会自动转换）"));
}

void server_unencodable(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    if (f.enc() == Enc::Gb18030) {
        out.push_back(
            Hit::file("文件含 GB18030 四字节字符（emoji / 生僻字），服务端 GBK 区显示不了",
                      "删掉这些字符，换成普通汉字或图标资源"));
        return;
    }
    const auto bad = text::unencodable_in_gbk(f.text());
    if (bad.empty()) return;
    std::string ch;
    ide_core::unicode::append_utf8(ch, bad.front().ch);
    const std::string count = std::to_string(bad.size());
    // The hit stands at the first bad character while the count covers them all: 你 followed by two
    // emoji marks bytes 3 to 7 and reports 2.
    out.push_back(span_hit(
        f, fill("字符 `{}` GBK 装不下（共 {} 处）：服务端文件存成 GBK 时会丢字或乱码", {ch, count}),
        "emoji / 特殊符号不要写进服务端文件；需要图标走客户端资源", bad.front().offset,
        bad.front().offset + ch.size()));
}

bool client_not_utf8_applies(const Corpus&, const SourceFile& f) {
    const bool zone = f.zone == Zone::clientDev || f.zone == Zone::clientProduct ||
                      f.zone == Zone::guiExport || f.zone == Zone::convertTool;
    return zone && ext_in(f, {"json", "lua", "txt"});
}

void client_not_utf8(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    if (f.enc() != Enc::Gbk && f.enc() != Enc::Gb18030 && f.enc() != Enc::Unknown) return;
    out.push_back(Hit::file(fill("客户端文件不是 UTF-8（检测为 {}）", {text::enc_name(f.enc())}),
                            "转成 UTF-8 无 BOM 保存"));
}

bool mixed_eol_applies(const Corpus&, const SourceFile& f) {
    return ext_in(f, {"lua", "txt"});
}

void mixed_eol(const Corpus&, const SourceFile& f, std::vector<Hit>& out) {
    // lf counts every line feed, those inside CRLF too, so equal counts mean pure CRLF and lf -
    // crlf is the number of bare LF. Three CRLF lines and one LF line come as 3 and 4 and are
    // reported as 3 and 1.
    const auto [crlf, lf] = f.line_ends();
    if (crlf == 0 || crlf == lf) return;
    out.push_back(Hit::file(
        fill("行尾混用：CRLF {} 行 / LF {} 行", {std::to_string(crlf), std::to_string(lf - crlf)}),
        "新增内容跟随文件主导行尾"));
}

} // namespace ide_kiv_rules::rules::encoding
