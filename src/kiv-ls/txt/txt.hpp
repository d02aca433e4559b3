#pragma once
// TXT scripts in the language server: the router that sends each open TXT document to the
// service of its TXT root, and what the server asks of a service.
//
//   rel_below("/g/Envir", "/g/Envir/npc_def/a.txt")   "npc_def/a.txt"
//   router.service(path)                              the service of an open TXT document
//
// A service is handed each document as the editor named it (the URI exactly as sent) and
// by its path below the service's root.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kiv-ls/lsp/notifier.hpp"
#include "kiv-ls/lsp/paths.hpp"
#include "kiv-ls/lsp/protocol.hpp"

namespace kiv_ls::txt {

// The "/"-joined path of `path` below `root`, by whole components; none when it is not
// below it (the root itself included).
std::optional<std::string> rel_below(std::string_view root, std::string_view path);

// One TXT document as a message names it.
struct TxtDoc {
    std::string uri;  // as the editor sent it
    std::string path; // from the URI
    std::string rel;  // below the service's root
};

class TxtService {
public:
    virtual ~TxtService() = default;
    virtual const std::string& root() const = 0;

    virtual void open(const TxtDoc& doc, std::string text, std::int32_t version) = 0;
    // Ignored for a document that is not open.
    virtual void change(const TxtDoc& doc, std::string text, std::int32_t version) = 0;
    virtual void saved(const TxtDoc& doc) = 0;
    virtual void close(const TxtDoc& doc) = 0;
    // A watched-file event for a file below the root.
    virtual void disk_changed(const TxtDoc& doc) = 0;

    // Results go to the editor unchanged.
    virtual nlohmann::json hover(const TxtDoc& doc, protocol::Position at) = 0;
    virtual nlohmann::json definition(const TxtDoc& doc, protocol::Position at) = 0;
    virtual nlohmann::json references(const TxtDoc& doc, protocol::Position at,
                                      bool include_declaration) = 0;
    virtual nlohmann::json completion(const TxtDoc& doc, protocol::Position at) = 0;
    virtual nlohmann::json document_symbols(const TxtDoc& doc) = 0;
};

// The TXT root that claims a file: `script_root` (the project's server script root) when the
// path lies below it, else the nearest directory named "envir" in any case among the file's
// own directory and the 23 above it.
std::optional<std::string> txt_root(const std::optional<std::string>& script_root,
                                    std::string_view path);

// `rel` (below a TXT root) may be joined onto the root and names a TXT script: what a
// service takes from the editor.
bool is_routed_script(std::string_view rel);

// How a TXT root's service starts.
class TxtServices {
public:
    virtual ~TxtServices() = default;
    virtual std::shared_ptr<TxtService> start(const std::string& root,
                                              const std::optional<std::string>& project_root,
                                              std::shared_ptr<Notifier> out) = 0;
};

// The real services: each with its scan and diagnostics threads.
std::shared_ptr<TxtServices> services();

class TxtRouter {
public:
    TxtRouter(std::shared_ptr<Notifier> out, std::shared_ptr<TxtServices> services);

    // The service of an open TXT document.
    std::shared_ptr<TxtService> service(std::string_view path) const;
    // The same with the document as that service names it.
    struct Routed {
        std::shared_ptr<TxtService> service;
        TxtDoc doc;
    };
    std::optional<Routed> route(std::string_view uri, std::string_view path) const;

    // Opens the document in the service of its TXT root (`txt_root`; started when there is
    // none yet) when its path below that root is a routed script; false otherwise, and
    // nothing changes. `text` is moved from only when the document is opened here.
    bool open(const std::optional<std::string>& script_root,
              const std::optional<std::string>& project_root, std::string_view uri,
              std::string_view path, std::string&& text, std::int32_t version);
    // False when `path` is not an open TXT document.
    bool close(std::string_view uri, std::string_view path);
    // Hands a changed file to every service whose root holds it, in the order they started.
    void disk_changed(std::string_view uri, std::string_view path);

    // Never shrinks.
    const std::vector<std::shared_ptr<TxtService>>& services() const { return services_; }

private:
    std::shared_ptr<Notifier> out_;
    std::shared_ptr<TxtServices> kinds_;
    std::vector<std::shared_ptr<TxtService>> services_;
    std::map<std::string, std::shared_ptr<TxtService>, paths::ComponentLess> open_;
};

} // namespace kiv_ls::txt
