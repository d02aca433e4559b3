#include "ide-kiv-project/toml_reader.hpp"

#include <exception>
#include <string>

namespace ide_kiv_project::config {

ide_core::Result<toml::table> parse_toml(std::string_view text) {
#if TOML_EXCEPTIONS
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        return ide_core::fail(ide_core::ErrorKind::InvalidInput, std::string(e.description()));
    } catch (const std::exception& e) {
        return ide_core::fail(ide_core::ErrorKind::InvalidInput, e.what());
    }
#else
    toml::parse_result parsed = toml::parse(text);
    if (!parsed) {
        return ide_core::fail(ide_core::ErrorKind::InvalidInput,
                              std::string(parsed.error().description()));
    }
    return std::move(parsed).table();
#endif
}

}  // namespace ide_kiv_project::config
