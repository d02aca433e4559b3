/*
 * Turns the attach argument "target" into a typed TCP or file target, and opens the transport that
 * the target selects. An object is read by member names and a three-element array by position;
 * both end in the same field checks, so they accept the same values. Anything that does not fit
 * yields nullopt, without a reason, and the caller decides what to use instead.
 */
#include "ide-kiv-attach/link.hpp"

#include <fmt/format.h>

namespace ide_kiv_attach {

namespace {

std::optional<std::string> text_of(const nlohmann::json& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

// Out-of-range numbers are refused, not wrapped: 65535 passes, while 65536 and -1 give nullopt.
// Port 0 is accepted here.
std::optional<std::uint16_t> port_of(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n <= 0xFFFF) return static_cast<std::uint16_t>(n);
    } else if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= 0 && n <= 0xFFFF) return static_cast<std::uint16_t>(n);
    }
    return std::nullopt;
}

// `first` and `second` are host and port for "tcp", but dir and role for "file". Both must have
// the right type, though empty strings pass.
std::optional<Target> make_target(const std::string& kind, const nlohmann::json& first,
                                  const nlohmann::json& second) {
    if (kind == "tcp") {
        auto host = text_of(first);
        auto port = port_of(second);
        if (!host || !port) return std::nullopt;
        return TcpTarget{std::move(*host), *port};
    }
    if (kind == "file") {
        auto dir = text_of(first);
        auto role = text_of(second);
        if (!dir || !role) return std::nullopt;
        return FileTarget{std::move(*dir), std::move(*role)};
    }
    return std::nullopt;
}

} // namespace

std::optional<Target> read_target(const nlohmann::json& value) {
    static const nlohmann::json
        missing; // a member that is absent reads as null, which no field accepts
    if (value.is_object()) {
        auto kind = value.find("kind");
        if (kind == value.end() || !kind->is_string()) return std::nullopt;
        const auto& k = kind->get_ref<const std::string&>();
        auto member = [&](const char* name) -> const nlohmann::json& {
            auto it = value.find(name);
            return it == value.end() ? missing : *it;
        };
        if (k == "tcp") return make_target(k, member("host"), member("port"));
        if (k == "file") return make_target(k, member("dir"), member("role"));
        return std::nullopt;
    }
    if (value.is_array() && value.size() == 3 && value[0].is_string()) {
        return make_target(value[0].get<std::string>(), value[1], value[2]);
    }
    return std::nullopt;
}

std::string target_label(const Target& target) {
    if (const auto* tcp = std::get_if<TcpTarget>(&target))
        return fmt::format("{}:{}", tcp->host, tcp->port);
    const auto& file = std::get<FileTarget>(target);
    return fmt::format("{} ({})", file.dir, file.role);
}

// `leaving` goes to the TCP link alone; the file link makes a stop flag of its own.
ide_core::Result<Link> open_link(const Target& target, StopFlag leaving) {
    if (const auto* tcp = std::get_if<TcpTarget>(&target))
        return open_tcp_link(*tcp, std::move(leaving));
    return open_file_link(std::get<FileTarget>(target));
}

} // namespace ide_kiv_attach
