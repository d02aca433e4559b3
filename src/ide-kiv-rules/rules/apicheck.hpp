#pragma once
// The API existence rules: ghosts, unknown engine calls in server code and unknown client
// namespace methods, with the project-wide name sets they consult and `defined_here`.
// They ask the built-in API database; a test may put a small one in its place.

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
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

// Views of names the run's corpus holds (its files' call indexes and derived values). Made
// anew on each run from every server file, a hundred thousand names on a big project: in
// shards by the names' hashes, gathered and filed side by side.
class NameViews {
    struct Entry {
        std::string_view name;
        std::size_t hash = 0;
    };
    static constexpr std::size_t SHARDS = 16;
    using Part = std::array<std::vector<Entry>, SHARDS>;

public:
    // Where one item's names go.
    class Sink {
    public:
        void add(std::string_view name);
        template <typename Names> void add_all(const Names& names) {
            for (std::string_view name : names)
                add(name);
        }

    private:
        friend class NameViews;
        explicit Sink(Part& part) : part_(part) {}
        Part& part_;
    };

    NameViews() = default;
    NameViews(std::initializer_list<std::string_view> names);
    // The names `names_of(i, sink)` gives for each i in [0, n), on several threads.
    static NameViews gather(std::size_t n, const std::function<void(std::size_t, Sink&)>& names_of);
    bool contains(std::string_view name) const;
    std::size_t size() const;
    bool operator==(const NameViews& other) const;

private:
    struct Hash {
        std::size_t operator()(const Entry& e) const { return e.hash; }
    };
    struct Same {
        bool operator()(const Entry& a, const Entry& b) const { return a.name == b.name; }
    };
    static Entry entry(std::string_view name);
    static std::size_t shard(std::size_t hash) { return hash >> (8 * sizeof(std::size_t) - 4); }
    void take(std::vector<Part>& parts);
    std::array<std::unordered_set<Entry, Hash, Same>, SHARDS> shards_;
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
