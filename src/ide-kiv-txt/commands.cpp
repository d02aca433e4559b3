/*
 * Turns command-table JSON into records and answers case-blind name lookups over them. `from_gz`
 * inflates the bytes, `read_document` parses them and runs a record reader, and `from_parts` takes
 * the records and fills the indexes. `parse_extra` uses the same readers for a project's plain
 * JSON but returns the records without building a table. The indexes hold positions in
 * `commands_`, not pointers, so they stay right when a table is copied or moved; the pointers that
 * lookups return last only as long as that table.
 */
#include "ide-kiv-txt/commands.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ide-core/gzip.hpp"
#include "ide-core/json.hpp"
#include "ide-core/json_record.hpp"
#include "ide-core/unicode.hpp"

namespace ide_kiv_txt::commands {

namespace json = ide_core::json;

namespace {

// A whole table document.
struct Data {
    std::string source;
    std::vector<DirectiveInfo> directives;
    std::vector<CommandInfo> commands;
};

// A project's additions.
struct Extra {
    std::vector<CommandInfo> commands;
};

// In the positional form the values follow this field order: `["数量","1-100",true]` gives name,
// description and optional flag.
bool read_arg(json::Ctx& ctx, const nlohmann::json& v, ArgInfo& out) {
    static const json::Field<ArgInfo> FIELDS[] = {
        {"name", json::REQUIRED, json::text(&ArgInfo::name)},
        {"desc", json::DEFAULTED, json::text(&ArgInfo::desc)},
        {"optional", json::DEFAULTED, json::flag(&ArgInfo::optional)},
    };
    return json::read_record(ctx, v, FIELDS, out, "ArgInfo");
}

// The order here is a data format of its own and differs from the struct, where `doc_page` comes
// third; here it is ninth of ten. Inserting or moving a field would shift the values of existing
// positional records, so a new one belongs at the end.
bool read_command_record(json::Ctx& ctx, const nlohmann::json& v, CommandInfo& out) {
    // In this order for the positional form.
    static const json::Field<CommandInfo> FIELDS[] = {
        {"name", json::REQUIRED, json::text(&CommandInfo::name)},
        {"kind", json::REQUIRED, json::named(&CommandInfo::kind, COMMAND_KIND_NAMES)},
        {"args", json::DEFAULTED, json::list(&CommandInfo::args, read_arg)},
        {"minArgs", json::DEFAULTED, json::u32(&CommandInfo::min_args)},
        {"maxArgs", json::DEFAULTED, json::u32(&CommandInfo::max_args)},
        {"variadic", json::DEFAULTED, json::flag(&CommandInfo::variadic)},
        {"description", json::DEFAULTED, json::text(&CommandInfo::description)},
        {"example", json::DEFAULTED, json::text(&CommandInfo::example)},
        {"docPage", json::DEFAULTED, json::text(&CommandInfo::doc_page)},
        {"source", json::DEFAULTED, json::text(&CommandInfo::source)},
    };
    return json::read_record(ctx, v, FIELDS, out, "CommandInfo");
}

bool read_directive(json::Ctx& ctx, const nlohmann::json& v, DirectiveInfo& out) {
    static const json::Field<DirectiveInfo> FIELDS[] = {
        {"name", json::REQUIRED, json::text(&DirectiveInfo::name)},
        {"description", json::DEFAULTED, json::text(&DirectiveInfo::description)},
        {"example", json::DEFAULTED, json::text(&DirectiveInfo::example)},
    };
    return json::read_record(ctx, v, FIELDS, out, "DirectiveInfo");
}

// Only `commands` must be present; a table without a source or directives still reads.
bool read_data(json::Ctx& ctx, const nlohmann::json& v, Data& out) {
    // "version" is informational and read like any unknown key.
    static const json::Field<Data> FIELDS[] = {
        {"source", json::DEFAULTED, json::text(&Data::source)},
        {"directives", json::DEFAULTED, json::list(&Data::directives, read_directive)},
        {"commands", json::REQUIRED, json::list(&Data::commands, read_command_record)},
    };
    return json::read_record(ctx, v, FIELDS, out, "Data");
}

// With a single field, the positional form is a list holding one list of records, `[[...]]`. A
// bare list of record objects fails, because its first element is taken as the value of
// `commands`.
bool read_extra(json::Ctx& ctx, const nlohmann::json& v, Extra& out) {
    static const json::Field<Extra> FIELDS[] = {
        {"commands", json::REQUIRED, json::list(&Extra::commands, read_command_record)},
    };
    return json::read_record(ctx, v, FIELDS, out, "Extra");
}

// The document in `text` read by `read`; the error is the reader's own text.
template <typename T, typename Read>
std::expected<T, std::string> read_document(std::string_view text, Read read) {
    // Exceptions derived from `std::exception` become the same kind of error text as a failed
    // parse or read, so callers have one failure path to handle.
    try {
        auto value = json::parse_strict(text);
        if (!value) return std::unexpected(value.error().message);
        json::Ctx ctx;
        T out;
        // A reader may have filled part of `out` before it failed; that part is dropped with the
        // return.
        if (!read(ctx, *value, out)) return std::unexpected(ctx.error);
        return out;
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// The result is a view into the caller's text: "@@Login" gives "Login", and "@" alone gives an
// empty view.
std::string_view strip_ats(std::string_view name) {
    while (!name.empty() && name.front() == '@')
        name.remove_prefix(1);
    return name;
}

// Works byte by byte on ASCII digits: "OnTimer12" gives "OnTimer", while "777" shrinks to nothing,
// which callers have to handle.
std::string_view strip_digits(std::string_view name) {
    while (!name.empty() && name.back() >= '0' && name.back() <= '9')
        name.remove_suffix(1);
    return name;
}

// Index keys and looked-up names must both pass through this one function, or they would not meet.
// It covers more than ASCII: "ärger" finds a constant named "ÄRGER".
std::string lower(std::string_view name) {
    return ide_core::unicode::lower_full(name);
}

// "pet" in any case followed by one or more ASCII digits, nothing else.
bool is_pet_number(std::string_view head) {
    // The minimum of four bytes guarantees something after "pet"; without it, plain "pet" would
    // pass, as an empty rest also strips to empty.
    if (head.size() < 4 || !ide_core::unicode::equals_ascii_ci(head.substr(0, 3), "pet"))
        return false;
    return strip_digits(head.substr(3)).empty();
}

} // namespace

std::string_view kind_name(CommandKind kind) {
    return ide_core::names::name(COMMAND_KIND_NAMES, kind, "action");
}

std::optional<CommandKind> kind_from_name(std::string_view name) {
    return ide_core::names::from_name(COMMAND_KIND_NAMES, name);
}

std::string CommandInfo::signature() const {
    std::string out = name;
    for (const ArgInfo& arg : args) {
        out += ' ';
        out += arg.optional ? fmt::format("[{}]", arg.name) : arg.name;
    }
    // Numbered placeholders are a fallback for records whose arguments are not named: a maximum of
    // 2 gives "参数1 参数2", and a maximum of 0 leaves the bare name, variadic or not.
    if (args.empty()) {
        for (std::uint32_t i = 1; i <= max_args; ++i)
            out += fmt::format(" 参数{}", i);
    }
    return out;
}

ide_core::Result<CommandInfo> read_command(const nlohmann::json& record) {
    json::Ctx ctx;
    CommandInfo info;
    if (!read_command_record(ctx, record, info)) {
        return ide_core::fail(ide_core::ErrorKind::InvalidInput, ctx.error);
    }
    return info;
}

// ---- building --------------------------------------------------------------------------------

ide_core::Result<CommandDb> CommandDb::from_gz(std::span<const std::uint8_t> gz) {
    // Inflating and reading fail with different prefixes, so the message shows which of the two
    // stages rejected the table.
    auto text = ide_core::gunzip(gz);
    if (!text) {
        return ide_core::fail(ide_core::ErrorKind::InvalidInput,
                              fmt::format("命令表不是有效的 gzip：{}", text.error().message));
    }
    auto data = read_document<Data>(*text, read_data);
    if (!data) {
        return ide_core::fail(ide_core::ErrorKind::InvalidInput,
                              fmt::format("命令表格式错误：{}", data.error()));
    }
    return from_parts(std::move(data->source), std::move(data->directives),
                      std::move(data->commands));
}

CommandDb CommandDb::from_parts(std::string source, std::vector<DirectiveInfo> directives,
                                std::vector<CommandInfo> commands) {
    CommandDb db;
    db.source_ = std::move(source);
    db.directives_ = std::move(directives);
    db.commands_ = std::move(commands);
    // Table order decides between records of one name. `try_emplace` keeps the first record and
    // `insert_or_assign` the last, so reordering the records can change what a lookup finds.
    for (std::size_t i = 0; i < db.commands_.size(); ++i) {
        const CommandInfo& c = db.commands_[i];
        // The enum value is the array position, so a new kind needs a larger `by_kind_`.
        db.by_kind_[static_cast<std::size_t>(c.kind)].try_emplace(lower(strip_ats(c.name)), i);
        if (c.kind == CommandKind::Check) {
            // The last check of a name wins, over any action of it.
            db.by_name_.insert_or_assign(lower(c.name), i);
        } else if (c.kind == CommandKind::Action) {
            // Leaves an existing entry alone, whether it is an earlier action or a check.
            db.by_name_.try_emplace(lower(c.name), i);
        } else if (c.kind == CommandKind::Trigger) {
            // Triggers without digits are entered too, which lets "@AddBag2" find "@AddBag". A
            // name of digits only, such as "@777", has no stem and can be found by its whole name
            // alone.
            std::string_view stem = strip_digits(strip_ats(c.name));
            if (!stem.empty()) db.by_stem_.try_emplace(lower(stem), i);
        }
    }
    return db;
}

ide_core::Result<std::vector<CommandInfo>> CommandDb::parse_extra(std::string_view bytes) {
    auto extra = read_document<Extra>(bytes, read_extra);
    if (!extra) {
        return ide_core::fail(ide_core::ErrorKind::InvalidInput,
                              fmt::format("{} 格式错误：{}", EXTRA_FILE, extra.error()));
    }
    // Overwrites whatever source the file itself gave.
    for (CommandInfo& c : extra->commands)
        c.source = PROJECT_SOURCE;
    return std::move(extra->commands);
}

// ---- lookups ---------------------------------------------------------------------------------

const CommandInfo* CommandDb::at(const Index& index, const std::string& key) const {
    // Expects a key that is already lower-cased; the callers do that.
    auto it = index.find(key);
    return it == index.end() ? nullptr : &commands_[it->second];
}

// The keys of this index have lost their leading "@"s but `name` is not stripped here, so a caller
// that accepts them must strip first, as `trigger` does.
const CommandInfo* CommandDb::by_kind(CommandKind kind, std::string_view name) const {
    return at(by_kind_[static_cast<std::size_t>(kind)], lower(name));
}

const CommandInfo* CommandDb::command(std::string_view name) const {
    return at(by_name_, lower(name));
}

const CommandInfo* CommandDb::trigger(std::string_view label) const {
    std::string_view bare = strip_ats(label);
    if (const CommandInfo* hit = by_kind(CommandKind::Trigger, bare)) return hit;
    std::string_view stem = strip_digits(bare);
    // The family is tried only for a label that ends in digits and has something before them.
    // "@OnTimer5" falls back to the stem "ontimer"; "@OnTimer" does not, even if the table holds
    // "@OnTimer12".
    if (stem.size() == bare.size() || stem.empty()) return nullptr;
    return at(by_stem_, lower(stem));
}

const CommandInfo* CommandDb::constant(std::string_view name) const {
    return by_kind(CommandKind::Const, name);
}

// The order matters for names that exist twice: a constant wins over a variable, and the "[]" form
// is tried last.
const CommandInfo* CommandDb::const_like_once(std::string_view name) const {
    if (const CommandInfo* hit = constant(name)) return hit;
    if (const CommandInfo* hit = by_kind(CommandKind::Var, name)) return hit;
    return constant(fmt::format("{}[]", name));
}

const CommandInfo* CommandDb::const_like(std::string_view name) const {
    if (const CommandInfo* hit = const_like_once(name)) return hit;
    const std::size_t first_dot = name.find('.');
    if (first_dot == std::string_view::npos) return nullptr;
    // "pet1.hprate" is looked up as "PETX.hprate". If that finds nothing the search goes on, so
    // "pet1.AC" still reaches the constant "AC" below.
    if (is_pet_number(name.substr(0, first_dot))) {
        if (const CommandInfo* hit =
                const_like_once(fmt::format("PETX.{}", name.substr(first_dot + 1)))) {
            return hit;
        }
    }
    // Takes what follows the last dot, so "a.b.attr" is looked up as "attr" and finds "ATTR[]".
    // "AC." leaves an empty name.
    return const_like_once(name.substr(name.rfind('.') + 1));
}

} // namespace ide_kiv_txt::commands
