// Hover for Lua files: what the cursor stands on, from every source that knows something
// of it — the model's symbol with its occurrences, an engine variable, official-table rows,
// a documented parameter value, a listener, a red dot — each one section, joined by rules;
// the API documentation of the dotted name when nothing else answers.

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-api/markdown.hpp"
#include "ide-kiv-model/fill.hpp"
#include "ide-kiv-model/vars.hpp"
#include "kiv-ls/lsp/lsp_values.hpp"
#include "kiv-ls/lsp/text.hpp"
#include "kiv-ls/lua/hover.hpp"

namespace kiv_ls::hover {

namespace {

namespace unicode = ide_core::unicode;
using ide_kiv_model::join;
using ide_kiv_model::KeyTag;
using ide_kiv_model::Site;

// Indexed by key tag; triggers have labels of their own.
constexpr std::string_view TAG_LABELS[ide_kiv_model::KEY_TAG_COUNT] = {
    "",       "表单",   "表单函数", "NPC",      "UI 包",  "UI 节点",
    "配置表", "同步键", "业务模块", "模块成员", "公共库", "全局函数"};
// Indexed by the numeric value of a variable's scope, so the order here must follow that enum. A
// reordering would still compile and simply show the wrong label.
constexpr std::string_view SCOPE_LABELS[] = {"玩家",     "玩家临时", "行会", "系统",
                                             "系统临时", "道具",     "版本", "跨服"};
// Indexed by the numeric value of a variable's type, both for the use under the cursor and for
// each type that var_usage reports.
constexpr std::string_view TYPE_LABELS[] = {"int",    "str",      "table", "dayint",
                                            "daystr", "daytable", "big"};
// Indexed by a site's fact kind.
constexpr std::string_view SITE_LABELS[ide_kiv_model::FACT_KIND_COUNT] = {
    "触发目录",
    "RegisterTrigger 表",
    "kiv:RegisterTrigger",
    "kiv:CancelRegisterTrigger",
    "kiv:noticeTrigger",
    "ZS.hook.gate",
    "表单文件",
    "表单函数",
    "setclientallowfun 白名单",
    "kiv:submitform",
    "kiv:formPost",
    "回调串",
    "NPC 脚本",
    "cfg_npclist 行",
    "NPC 引用",
    "UI 包逻辑",
    "GUIExport 布局",
    "uiopen",
    "updateui",
    "布局节点",
    "_uiDelegate 节点",
    "UI 包属性",
    "config[…]",
    "服务端产物",
    "客户端产物",
    "源表 xlsx",
    "ZT _list.lua",
    "ZT schema",
    "set*(…, true)",
    "ZS.mirror.defs",
    "客户端读取",
    "业务文件",
    "mode[…]",
    "定义",
    "库调用",
    "registergfun",
    "自动导出函数",
    "全局函数引用",
    "client:callfunction"};

// N is deduced from the table, so the bound follows when a label is added. An index past the end
// gives empty text instead of reading beyond the array.
template <std::size_t N>
std::string_view label_at(const std::string_view (&labels)[N], std::size_t i) {
    return i < N ? labels[i] : std::string_view();
}

// Both ends are inclusive, so a cursor resting just behind the last character still counts. Where
// two ranges touch, both hold the shared position and the one listed earlier wins in first_at.
bool holds(const ide_kiv_model::Range& r, protocol::Position at) {
    auto p = lsp::model_position(at);
    return r.start <= p && p <= r.end;
}

// Gives the list's own end() when no range holds the cursor, so callers compare against the same
// list before using the result.
template <typename List> auto first_at(const List& list, protocol::Position at) {
    return std::find_if(list.begin(), list.end(),
                        [&](const auto& e) { return holds(e.range, at); });
}

using ide_kiv_project::classify::Side;

// The classifier is optional. Without one a file has Side::none, which api_side then treats as
// server.
Side side_of(const state::Loaded& loaded, const std::string& path) {
    const auto& classifier = loaded.project->classifier;
    return classifier ? classifier->classify(path).side : Side::none;
}

// Only client maps to Client. Files of any other side, unclassified ones included, look up the
// server documentation first.
ide_kiv_api::model::Side api_side(Side side) {
    return side == Side::client ? ide_kiv_api::model::Side::Client
                                : ide_kiv_api::model::Side::Server;
}

// Holds references only, so it must not outlive the State::hover call that builds it. It is built
// after `loaded` has been tested, which is why the sections use `loaded` without a check.
struct Ctx {
    const state::State& state;
    const state::Loaded& loaded;
    const std::string& path;
    protocol::Position at;
};

// Collects the lines that apply and joins them with blank lines at the end, so an absent fact
// leaves no gap. It needs no site list, because the handler and publisher counts come with the
// symbol.
std::string trigger_section(const Ctx& c, const ide_kiv_model::SymbolAt& sym) {
    const std::string name = sym.key.name.str();
    const auto& trig = sym.trigger;
    // Null when either the trigger data or its catalog entry is absent. It points into `sym`, and
    // each later use tests it or sits behind a test.
    const auto* info = trig && trig->info ? &*trig->info : nullptr;
    // The catalog's kind: 0 engine, 1 framework, 2 not in the catalog.
    int catalog_kind = !info ? 2 : (info->framework ? 1 : 0);
    std::string_view label = catalog_kind == 0   ? "引擎触发"
                             : catalog_kind == 2 ? "自定义触发（工程内发布/订阅）"
                                                 : "框架触发";
    std::vector<std::string> parts;
    std::string head = fmt::format("**{}** `{}`", label, name);
    if (info && info->cn_name) head += fmt::format(" · {}", *info->cn_name);
    if (info && info->category) head += fmt::format(" · {}", *info->category);
    parts.push_back(std::move(head));
    if (info && info->interceptor) parts.push_back("拦截型：`return false` 会阻断后续处理");
    // Only catalogued triggers get a signature line. The two index lookups come first, and the
    // signature in the catalog's own documentation is used only if both find nothing.
    if (catalog_kind != 2) {
        const ide_kiv_meta::types::Signature* dir = nullptr;
        const ide_kiv_meta::types::Signature* reg = nullptr;
        if (c.loaded.meta) {
            // The flag picks the form: false for the `main` of a trigger-directory file, true for
            // the RegisterTrigger form. The two can take different parameters.
            dir = c.loaded.meta->index.signature(name, false);
            reg = c.loaded.meta->index.signature(name, true);
        }
        // Compared by text, not by pointer, so two entries with equal wording collapse into one
        // line. If they differ, both are printed with a warning against copying one into the
        // other.
        if (dir && reg && dir->text == reg->text) {
            parts.push_back(fmt::format("签名（两种写法相同）：`{}`", dir->text));
        } else if (dir && reg) {
            parts.push_back(fmt::format("目录版（`触发/` 文件的 `main`）：`{}`  \nRegisterTrigger "
                                        "版（表/运行时注册）：`{}`  \n两种写法的参数不同，不能照抄",
                                        dir->text, reg->text));
        } else if (dir) {
            parts.push_back(fmt::format("目录版签名：`{}`", dir->text));
        } else if (reg) {
            parts.push_back(fmt::format("RegisterTrigger 版签名：`{}`", reg->text));
        } else if (info && info->doc && info->doc->signature) {
            parts.push_back(fmt::format("签名：`{}`", *info->doc->signature));
        }
    }
    parts.push_back(fmt::format("{} 个处理者（{} 个文件）· {} 个发布点", sym.listens,
                                sym.listen_files, sym.publishes));
    if (trig && trig->is_public) parts.push_back("公共触发：点击跳转到文档");
    if (sym.kind == ide_kiv_model::fact_kind::TRIGGER_FILE)
        parts.push_back("目录触发：文件名即触发标识，改名会让它静默失效");
    if (sym.detail) parts.push_back(fmt::format("_{}_", *sym.detail));
    // An API entry with no signature, parameters, description or title is skipped, since it would
    // add a block without content.
    if (const auto* e = c.loaded.api->get(name, ide_kiv_api::model::Side::Server)) {
        if (!e->signature.empty() || !e->params.empty() || !e->description.empty() ||
            !e->title.empty())
            parts.push_back(ide_kiv_api::to_markdown_opts(*e));
    }
    return join(parts, "\n\n");
}

// Walks the sites once to count writes and reads, turns the counts into one sentence about the
// direction of the data, and ends with the same place list as the other symbol kinds.
std::string sync_key_section(const Ctx& c, const ide_kiv_model::SymbolAt& sym,
                             const std::vector<Site>& sites, std::string_view suffix) {
    const std::string name = sym.key.name.str();
    // The stripped name is for display. When stripping changed something, the full name is shown
    // too, as the client's cache key.
    std::string_view short_key = ide_kiv_model::vars::strip_cache_prefix(name);
    std::string out = fmt::format("**同步键** `{}`{}", short_key, suffix);
    if (short_key != name) out += fmt::format("  \n客户端缓存键 `{}`", name);
    if (sym.detail) out += fmt::format("  \n{}", *sym.detail);
    std::size_t writes = 0, reads = 0, server_writes = 0, client_reads = 0;
    for (const auto& s : sites) {
        // Sites that neither write nor read are dropped here, before the path is joined and
        // classified. They still appear in the place list below.
        bool write = s.fact.role == ide_kiv_model::ROLE_WRITE,
             read = s.fact.role == ide_kiv_model::ROLE_READ;
        if (!write && !read) continue;
        // Site paths are relative to the project root, so the root is put back in front before the
        // classifier sees them.
        Side side = side_of(c.loaded, (c.loaded.project->root / s.path).string());
        if (write) {
            ++writes;
            server_writes += side == Side::server;
        } else {
            ++reads;
            client_reads += side == Side::client;
        }
    }
    std::string direction;
    // The wording is chosen by the total writes and reads, but the numbers printed count only
    // writes in server files and reads in client files. With 3 writes, 2 of them in server files,
    // and 1 read in a client file, it prints 2 and 1.
    if (writes && reads) {
        direction = fmt::format("服务端写 {} 处 → 客户端读 {} 处", server_writes, client_reads);
    } else if (writes) {
        direction =
            fmt::format("服务端写 {} 处 → 没有客户端读取（客户端收不到用处）", server_writes);
    } else if (reads) {
        direction = fmt::format("客户端读 {} 处 ← 没有服务端写入（永远是空值）", client_reads);
    } else {
        direction = "没有写入也没有读取";
    }
    out += fmt::format("\n\n作用域：玩家变量（服务端写入后同步到该玩家的客户端）  \n方向：{}",
                       direction);
    return out + "\n\n" + summary(sites);
}

// Chooses the text by key tag. Triggers leave before the site lookup, sync keys get the direction
// text, and the remaining kinds are a heading followed by the place list.
std::string symbol_section(const Ctx& c, const ide_kiv_model::SymbolAt& sym) {
    const auto& model = c.loaded.model;
    if (sym.key.tag == KeyTag::Trigger) return trigger_section(c, sym);
    // The symbol's flag goes into the lookup with the key, and the same flag decides whether the
    // heading is marked as a prefix.
    auto sites = model.sites_matching(sym.key, sym.flag);
    std::string_view suffix = (sym.flag & ide_kiv_model::FLAG_PREFIX) ? "…（前缀）" : "";
    auto tag = static_cast<std::size_t>(sym.key.tag);
    switch (sym.key.tag) {
    case KeyTag::ModePath:
    case KeyTag::LibFn:
    case KeyTag::GlobalFn: {
        std::string head;
        // In paired mode the API documentation is left out and the plain label line stands in.
        // State::hover applies the same test before api_fallback, so the two conditions belong
        // together.
        if (!c.state.paired) {
            if (const auto* e = c.loaded.api->resolve(sym.key.name, std::nullopt))
                head = ide_kiv_api::to_markdown_opts(*e);
        }
        // Reached when paired or when the API has no entry, so the place list always has a heading
        // above it.
        if (head.empty())
            head = fmt::format("**{}** `{}`", label_at(TAG_LABELS, tag), sym.key.name.view());
        return head + "\n\n" + summary(sites);
    }
    case KeyTag::SyncKey:
        return sync_key_section(c, sym, sites, suffix);
    default: {
        std::string out =
            fmt::format("**{}** `{}`{}", label_at(TAG_LABELS, tag), sym.key.name.view(), suffix);
        if (sym.detail) out += fmt::format("  \n{}", *sym.detail);
        return out + "\n\n" + summary(sites);
    }
    }
}

// Describes the variable use at the cursor, then how the whole project uses the same scope and
// key.
std::optional<std::string> variable_section(const Ctx& c, const ide_kiv_model::FileModel& file) {
    auto v = first_at(file.extra.vars, c.at);
    if (v == file.extra.vars.end()) return std::nullopt;
    // The push flag matters only for a write; a read is labelled as such whatever the flag says.
    std::string_view access =
        v->write ? (v->push ? "写入，并同步到客户端" : "写入，不同步") : "读取";
    auto scope = label_at(SCOPE_LABELS, static_cast<std::size_t>(v->scope));
    std::string out =
        fmt::format("**变量** `{}` · 作用域：{} · 类型：{} · {}", v->key, scope,
                    label_at(TYPE_LABELS, static_cast<std::size_t>(v->vtype)), access);
    // Usage is looked up by exact scope and key, so a use marked partial gets no list. Otherwise
    // there is one line per type: a key written as int in one place and read as str in another
    // gives two lines, which makes the mismatch visible.
    if (!v->partial) {
        std::vector<std::string> lines;
        for (const auto& [type, info] : c.loaded.model.var_usage(v->scope, v->key)) {
            lines.push_back(fmt::format(
                "- {}：写 {} 处、读 {} 处{}", label_at(TYPE_LABELS, static_cast<std::size_t>(type)),
                info.writes, info.reads, info.pushed ? "，有写入同步到客户端" : ""));
        }
        if (!lines.empty())
            out += fmt::format("\n\n工程内同名{}变量：\n{}", scope, join(lines, "\n"));
    }
    return out;
}

// Lists the documented values of the parameter that the literal at the cursor fills. Any missing
// link, be it the use, the API entry or the parameter, means no section.
std::optional<std::string> value_section(const Ctx& c, const ide_kiv_model::FileModel& file) {
    auto use = first_at(file.extra.choices, c.at);
    if (use == file.extra.choices.end()) return std::nullopt;
    // This reads the built-in database, not the `loaded.api` that the other sections query.
    const auto& db = *ide_kiv_api::db::ApiDb::builtin();
    // The entry for the file's own side is preferred; the second lookup accepts one from either
    // side.
    const auto* entry = db.get(use->api, api_side(side_of(c.loaded, c.path)));
    if (!entry) entry = db.get(use->api, std::nullopt);
    if (!entry) return std::nullopt;
    auto param = std::find_if(entry->params.begin(), entry->params.end(),
                              [&](const auto& p) { return p.name == use->param; });
    if (param == entry->params.end()) return std::nullopt;
    std::vector<std::string> lines;
    // choices() takes the parameter's position rather than its name, hence the distance from
    // begin(). The iterator was checked against end() above, so the cast cannot see a value out of
    // range.
    for (const auto& choice :
         db.choices(*entry, static_cast<std::size_t>(param - entry->params.begin()))) {
        lines.push_back(choice.value == use->value
                            ? fmt::format("- **`{}` {}**", choice.value, choice.label)
                            : fmt::format("- `{}` {}", choice.value, choice.label));
    }
    return fmt::format("**`{}` = {}** · `{}` 的参数 `{}`，官方文档列出的取值：\n\n{}", use->value,
                       use->label.view(), use->api.view(), use->param.view(), join(lines, "\n"));
}

// Answers on the widget argument as well as on the call itself, and adds for each sync key that
// the condition reads how many places write it.
std::optional<std::string> red_section(const Ctx& c, const ide_kiv_model::FileModel& file) {
    const auto& reds = file.extra.reds;
    auto red = std::find_if(reds.begin(), reds.end(), [&](const auto& r) {
        return holds(r.widget_range, c.at) || holds(r.call_range, c.at);
    });
    if (red == reds.end()) return std::nullopt;
    // A cancellation has no condition to explain, so it returns before the key list.
    if (red->cancel)
        return fmt::format("**红点** 注销 · 控件 `{}`  \n框架停止评估这个红点并移除", red->widget);
    std::string out = fmt::format("**红点** · 控件 `{}`\n\n条件函数返回 0 停止并移除 / 1 显示 / 2 "
                                  "隐藏；每秒评估一次（`params.cycle` "
                                  "可放慢），控件销毁自动清。",
                                  red->widget);
    std::vector<std::string> lines;
    // Only exact matches with the write role are counted. A key with 0 pushes is listed as well,
    // which shows a condition waiting on data that no known site writes.
    for (const auto& key : red->cond_reads) {
        std::size_t pushes = 0;
        for (const auto& s : c.loaded.model.sites_matching({KeyTag::SyncKey, key}, 0))
            pushes += s.fact.role == ide_kiv_model::ROLE_WRITE;
        lines.push_back(fmt::format("- `{}`：服务端推送 {} 处",
                                    ide_kiv_model::vars::strip_cache_prefix(key), pushes));
    }
    if (!lines.empty()) out += fmt::format("\n\n条件读取的同步键：\n{}", join(lines, "\n"));
    return out;
}

// Unicode letters and digits count, so Chinese names are read whole. The lower bounds spare a
// table lookup: U+00AA is the first letter beyond ASCII and U+00B2 the first number. The ASCII
// test also keeps the argument of isalnum in its valid range.
bool ident_char(char32_t c) {
    if (c < 0x80) return std::isalnum(static_cast<int>(c)) || c == '_';
    return (c >= 0xAA && unicode::is_alphabetic(c)) || (c >= 0xB2 && unicode::is_alphanumeric(c));
}

// Same rule without digits, since a name may contain a digit but not begin with one.
bool ident_start(char32_t c) {
    if (c < 0x80) return std::isalpha(static_cast<int>(c)) || c == '_';
    return c >= 0xAA && unicode::is_alphabetic(c);
}

// The start of the character before byte `pos`.
std::size_t previous_start(std::string_view line, std::size_t pos) {
    // `pos` must be above 0 or the subtraction wraps; the loop in api_fallback ensures this.
    std::size_t at = pos - 1;
    // UTF-8 continuation bytes have the form 10xxxxxx, which the mask detects. A character has at
    // most four bytes, so the walk stops there even in malformed text. For a three-byte character
    // ending at `pos` 3, `at` goes 2, 1, 0.
    while (at > 0 && pos - at < 4 && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

// The documentation of the dotted API name the cursor is in, with its range. It reads the
// characters around the cursor only: a minified file's line is megabytes long.
std::optional<std::pair<std::string, ide_kiv_model::Range>> api_fallback(const Ctx& c) {
    // Handed to text_view as a place for text read on demand. It is declared out here because
    // `line` is a view that is used until the function returns.
    std::optional<std::string> read;
    auto text = c.state.text_view(c.path, read);
    if (!text) return std::nullopt;
    const std::string_view line = text::line_at(*text, c.at.line);
    const auto at = [&](std::size_t pos) { return unicode::decode_at(line, pos); };
    // The end grows to the right over identifier characters only, while the start grows to the
    // left over dots and colons too. In `kiv:noticeTrigger(1)` a cursor inside `kiv` looks up
    // `kiv`, and one inside the second part looks up `kiv:noticeTrigger`.
    std::size_t end = text::byte_at_column(line, c.at.character);
    while (end < line.size() && ident_char(at(end).value))
        end += at(end).size;
    // The cursor is at the line start with no identifier character after it, so there is no name
    // on either side.
    if (end == 0) return std::nullopt;
    std::size_t start = end;
    while (start > 0) {
        const std::size_t before = previous_start(line, start);
        const char32_t ch = at(before).value;
        if (!ident_char(ch) && ch != '.' && ch != ':') break;
        start = before;
    }
    // Separators left over at the front belong to an expression that is not a plain name. For
    // `f().bar` the walk stops at the parenthesis, and dropping the dot leaves `bar`.
    while (start < end && (line[start] == '.' || line[start] == ':'))
        ++start;
    // Rejects a run made only of separators, and numbers: `1.5` is collected whole but begins with
    // a digit.
    if (start >= end || !ident_start(at(start).value)) return std::nullopt;
    std::string name(line.substr(start, end - start));
    const auto& api = *c.loaded.api;
    // The first lookup is bound to the file's side; the second looks for the exact name without a
    // side.
    const auto* entry = api.resolve(name, api_side(side_of(c.loaded, c.path)));
    if (!entry) entry = api.get(name, std::nullopt);
    if (!entry) return std::nullopt;
    // Protocol columns count UTF-16 units, whereas `start` is a byte offset. In `表 = kiv` the name
    // begins at byte 6 but at column 4.
    const auto col = static_cast<std::uint32_t>(unicode::utf16_len(line.substr(0, start)));
    auto len = static_cast<std::uint32_t>(unicode::utf16_len(name));
    return std::pair{ide_kiv_api::to_markdown_opts(*entry),
                     ide_kiv_model::Range{{c.at.line, col}, {c.at.line, col + len}}};
}

// A field after config["T"]. answers alone: its name, its table and a preview.
std::string config_field_text(const config_fields::FieldHit& hit) {
    // Only key segments of the path go into the title; other kinds are skipped. With keys a and b
    // in table T it reads 配置表「T」·「a」·「b」的字段. The views point into `hit`, which outlives them here.
    std::vector<std::string_view> keys;
    for (const auto& seg : hit.path) {
        if (seg.kind == config_fields::Seg::Key) keys.push_back(seg.name);
    }
    std::string title =
        keys.empty() ? fmt::format("配置表「{}」的字段", hit.table)
                     : fmt::format("配置表「{}」·「{}」的字段", hit.table, join(keys, "」·「"));
    std::string_view product = hit.product;
    if (auto slash = product.rfind('/'); slash != std::string_view::npos)
        product.remove_prefix(slash + 1);
    return fmt::format("**`{}`** · {}\n\n例（第一行）：`{}`\n\n取自转出的 `{}`", hit.field.name,
                       title, hit.field.preview, product);
}

// Without a range the reply carries an explicit JSON null. That happens when sections were found
// but no symbol was, because only the symbol and the API fallback supply a range.
nlohmann::json hover_value(std::string text, const std::optional<ide_kiv_model::Range>& range) {
    return {{"contents", {{"kind", "markdown"}, {"value", std::move(text)}}},
            {"range", range ? lsp::range(*range) : nlohmann::json(nullptr)}};
}

} // namespace

// Groups by label text, not by kind number, so kinds beyond the label table share one group with
// an empty label. The map orders groups by the bytes of their labels, which keeps the output
// stable between calls. It stores pointers into `sites`.
std::string summary(const std::vector<Site>& sites) {
    if (sites.empty()) return "_工程里没有其他出现处_";
    std::map<std::string_view, std::vector<const Site*>> groups;
    for (const auto& s : sites)
        groups[label_at(SITE_LABELS, s.fact.kind)].push_back(&s);
    std::vector<std::string> lines;
    for (const auto& [label, group] : groups) {
        std::vector<std::string> places;
        for (std::size_t i = 0; i < group.size() && i < 3; ++i)
            places.push_back(fmt::format("{}:{}", short_path(group[i]->path),
                                         group[i]->fact.range.start.line + 1));
        // The trailing count is the group's total, not the remainder: five sites show three places
        // and then 等 5 处. Stored lines start at 0, hence the + 1 above.
        lines.push_back(
            fmt::format("- {} × {}：{}{}", label, group.size(), join(places, "、"),
                        group.size() > 3 ? fmt::format(" 等 {} 处", group.size()) : ""));
    }
    return join(lines, "\n");
}

} // namespace kiv_ls::hover

namespace kiv_ls::state {

// Tries the config field first, then gathers sections from the model, and falls back to API
// documentation only if none was found. A null reply means there is nothing to show.
transport::Reply State::hover(const std::string& path, protocol::Position at) {
    using namespace kiv_ls::hover;
    // Runs before the config lookup and before `loaded` is tested, so both work on the state it
    // leaves behind.
    flush();
    // A config field answers alone and returns at once. It comes before the `loaded` test, so it
    // does not depend on a loaded model at this point.
    if (auto hit = config_field(path, at.line, at.character)) {
        ide_kiv_model::Range origin{{hit->origin_line, hit->origin_start},
                                    {hit->origin_line, hit->origin_end}};
        return hover_value(config_field_text(*hit), origin);
    }
    if (!loaded) return nullptr;
    const auto& model = loaded->model;
    Ctx c{*this, *loaded, path, at};
    std::vector<std::string> sections;
    std::optional<ide_kiv_model::Range> range;
    // The symbol is the only section that sets the range, so its span is what the reply reports
    // even when other sections are placed above it.
    if (auto sym = model.symbol_at(path, lsp::model_position(at))) {
        range = sym->range;
        sections.push_back(symbol_section(c, *sym));
    }
    const ide_kiv_model::FileModel* file = nullptr;
    // Model files are keyed by path relative to the model root. A path without a relative form, or
    // one the model does not hold, skips the sections below but can still reach the fallback. The
    // pointer is borrowed from the model.
    if (auto rel = ide_kiv_model::KivModel::rel(model.root, path)) {
        if (auto it = model.files.find(*rel); it != model.files.end()) file = it->second.get();
    }
    if (file) {
        // Each found section goes in front: red dot, listener, value, reference, variable, symbol.
        auto front = [&](std::optional<std::string> s) {
            if (s) sections.insert(sections.begin(), std::move(*s));
        };
        front(variable_section(c, *file));
        front(ref_markdown(*this, path, *file, at));
        front(value_section(c, *file));
        front(listen_markdown(model, file->extra.listens, at));
        front(red_section(c, *file));
    }
    // Empty sections imply that no symbol was found, since a symbol always adds one, so the
    // fallback never overwrites a symbol's range.
    if (sections.empty() && !paired) {
        if (auto doc = api_fallback(c)) {
            sections.push_back(std::move(doc->first));
            range = doc->second;
        }
    }
    if (sections.empty()) return nullptr;
    return hover_value(ide_kiv_model::join(sections, "\n\n---\n\n"), range);
}

} // namespace kiv_ls::state
