#pragma once
// The API existence rules: ghosts, unknown engine calls in server code and unknown client
// namespace methods, with the project-wide name sets they consult and `defined_here`.
// They ask the built-in API database; a test may put a small one in its place.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ide-kiv-api/db.hpp"
#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/finding.hpp"

namespace ide_kiv_rules::rules::apicheck {

using NameSet = std::unordered_set<std::string>;
// Views of names the run's corpus holds (its files' call indexes and derived values).
using NameViews = std::unordered_set<std::string_view>;

// The database these rules ask: the built-in one unless a `TestDatabase` is alive.
std::shared_ptr<const ide_kiv_api::db::ApiDb> database();
class TestDatabase {
public:
    explicit TestDatabase(std::shared_ptr<const ide_kiv_api::db::ApiDb> db);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;
};

NameViews collect_server_globals(const corpus::Corpus& corpus);
NameSet collect_framework_globals(const corpus::Corpus& corpus);
NameViews collect_server_members(const corpus::Corpus& corpus);
NameSet collect_client_known(const corpus::Corpus& corpus);

const NameViews& server_globals(const corpus::Corpus& corpus);
const NameSet& framework_globals(const corpus::Corpus& corpus);
const NameViews& server_members(const corpus::Corpus& corpus);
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
