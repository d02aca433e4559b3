#pragma once
// The API existence rules: ghosts, unknown engine calls in server code and unknown client
// namespace methods, with the project-wide name sets they consult and `defined_here`.
// They ask the built-in API database; a test may put a small one in its place.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ide-kiv-api/db.hpp"
#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/finding.hpp"

namespace ide_kiv_rules::rules::apicheck {

using NameSet = std::unordered_set<std::string>;

// Names, each with the number of parts (server files) that hold it: a set the next run
// changes by the parts that came and went instead of gathering a hundred thousand names from
// every file of a big project again.
class NameTally {
public:
    NameTally() = default;
    // Each name of one part.
    NameTally(std::initializer_list<std::string_view> names);
    void add(std::string_view name);
    // One of the parts that held `name` went.
    void remove(std::string_view name);
    bool contains(std::string_view name) const;
    std::size_t size() const { return counts_.size(); }
    bool operator==(const NameTally& other) const = default;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> counts_;
};

// The database these rules ask: the built-in one unless a `TestDatabase` is alive.
std::shared_ptr<const ide_kiv_api::db::ApiDb> database();
class TestDatabase {
public:
    explicit TestDatabase(std::shared_ptr<const ide_kiv_api::db::ApiDb> db);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;
};

// Made anew from every server file, as a run with nothing carried over makes them.
NameTally collect_server_globals(const corpus::Corpus& corpus);
NameSet collect_framework_globals(const corpus::Corpus& corpus);
NameTally collect_server_members(const corpus::Corpus& corpus);
NameSet collect_client_known(const corpus::Corpus& corpus);

// The server's names carry over from run to run (`Corpus::carried`).
const NameTally& server_globals(const corpus::Corpus& corpus);
const NameSet& framework_globals(const corpus::Corpus& corpus);
const NameTally& server_members(const corpus::Corpus& corpus);
const NameSet& client_known(const corpus::Corpus& corpus);
// `ApiDb::is_known_root` of the run's database, answered from one set built per run.
bool is_known_root(const corpus::Corpus& corpus, std::string_view root);

bool defined_here(const corpus::Corpus& corpus, const corpus::SourceFile& f,
                  const std::string& name, bool with_framework);

bool any_code(const corpus::Corpus& corpus, const corpus::SourceFile& f);
bool server_code(const corpus::Corpus& corpus, const corpus::SourceFile& f);
bool client_code_no_tip(const corpus::Corpus& corpus, const corpus::SourceFile& f);

void ghost(const corpus::Corpus& corpus, const corpus::SourceFile& f, std::vector<Hit>& out);
void unknown_engine(const corpus::Corpus& corpus, const corpus::SourceFile& f,
                    std::vector<Hit>& out);
void unknown_client(const corpus::Corpus& corpus, const corpus::SourceFile& f,
                    std::vector<Hit>& out);

} // namespace ide_kiv_rules::rules::apicheck
