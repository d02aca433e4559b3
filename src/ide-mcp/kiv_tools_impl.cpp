/*
 * Builds the JSON schema fragments that describe tool arguments, leaving out keys that would be
 * empty.
 */
#include "ide-mcp/kiv_tools_impl.hpp"

#include <utility>

namespace ide_mcp {

using nlohmann::json;

json object_schema(json properties, const std::vector<std::string>& required) {
    json schema = {{"type", "object"}, {"properties", std::move(properties)}};
    // An empty list adds no key, so a tool without mandatory arguments shows just `properties` and
    // `type`.
    if (!required.empty()) schema["required"] = required;
    return schema;
}

json typed_prop(std::string_view type, std::string_view description) {
    json prop = {{"type", type}};
    if (!description.empty()) prop["description"] = description;
    return prop;
}

json path_prop() {
    return typed_prop("string", "相对工程根的路径（也接受工程内的绝对路径）");
}

json base_hash_prop() {
    return typed_prop(
        "string", "kiv.file.read 返回的 contentHash（sha256:…）。文件现在的内容和它不一致就拒绝写入"
                  "（STALE_BASE）。省略则不检查");
}

} // namespace ide_mcp
