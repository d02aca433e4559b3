/*
 * Tests the JSON type of one value before converting it, so a mismatch becomes the rule's text in
 * ctx.error instead of a library exception. The converting readers write `out` only on success,
 * and a record's field readers rely on the false they return to stop.
 */
#include "ide-core/json_record.hpp"

namespace ide_core::json {

bool read_text(Ctx& ctx, const nlohmann::json& v, std::string& out) {
    if (!v.is_string()) return ctx.fail(std::string(ctx.rules.not_text));
    out = v.get<std::string>();
    return true;
}

bool read_bool(Ctx& ctx, const nlohmann::json& v, bool& out) {
    if (!v.is_boolean()) return ctx.fail(std::string(ctx.rules.not_bool));
    out = v.get<bool>();
    return true;
}

bool read_u32(Ctx& ctx, const nlohmann::json& v, std::uint32_t& out) {
    // A fraction, a negative number or one past 32 bits is no count.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > 0xFFFF'FFFFu) {
            return ctx.fail(std::string(ctx.rules.u32_too_large.empty() ? ctx.rules.not_u32
                                                                        : ctx.rules.u32_too_large));
        }
        out = static_cast<std::uint32_t>(n);
        return true;
    }
    // nlohmann stores "-0" as a signed integer, so it misses the unsigned branch; 0.0 is a float
    // and still fails.
    if (ctx.rules.minus_zero_count && v.is_number_integer() && v.get<std::int64_t>() == 0) {
        out = 0;
        return true;
    }
    return ctx.fail(std::string(ctx.rules.not_u32));
}

bool read_f64(Ctx& ctx, const nlohmann::json& v, double& out) {
    if (!v.is_number()) return ctx.fail(std::string(ctx.rules.not_number));
    out = v.get<double>();
    return true;
}

// The result points into `v`, so `v` must outlive it; null records no failure, the caller does.
const std::string* name_text(const nlohmann::json& v, const NameWords& words) {
    if (v.is_string()) return &v.get_ref<const std::string&>();
    if (words.unit_object && v.is_object() && v.size() == 1 && v.begin().value().is_null())
        return &v.begin().key();
    return nullptr;
}

} // namespace ide_core::json
