// A project's TXT command file, and the table and lookups built from its records.
#include "fuzz_input.hpp"
#include "ide-kiv-txt/commands.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using ide_kiv_txt::commands::CommandDb;
    auto records = CommandDb::parse_extra(kiv_fuzz::text(data, size));
    if (!records) return 0;
    const CommandDb db = CommandDb::from_parts("", {}, *std::move(records));
    for (const auto& c : db.commands()) {
        (void)db.command(c.name);
        (void)db.trigger(c.name);
        (void)db.const_like(c.name);
        (void)c.signature();
    }
    return 0;
}
