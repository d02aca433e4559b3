#pragma once
// Shared pieces of the query and diagnostics files.

#include <unordered_map>

#include "ide-kiv-model/model.hpp"

namespace ide_kiv_model::query {

// The file and fact a reference points at; both null when it no longer resolves.
struct Resolved {
    const FileModel* file = nullptr;
    const Fact* fact = nullptr;
    explicit operator bool() const { return fact != nullptr; }
};

inline Resolved resolve(const KivModel& m, const FactRef& ref) {
    if (!ref.path) return {};
    auto it = m.files.find(*ref.path);
    if (it == m.files.end()) return {};
    const auto& facts = it->second->facts.facts;
    if (ref.index >= facts.size()) return {};
    return {it->second.get(), &facts[ref.index]};
}

// Every fact of the project: files in path order, facts in stored order.
template <typename Fn> void each_fact(const KivModel& m, Fn&& fn) {
    for (const auto& [path, file] : m.files) {
        for (const auto& f : file->facts.facts)
            fn(*file, f);
    }
}

// `resolve` with each path looked up once: for queries that resolve many references.
class Resolver {
public:
    explicit Resolver(const KivModel& m) : m_(m) {}
    Resolved operator()(const FactRef& ref);

private:
    const KivModel& m_;
    std::unordered_map<const std::string*, const FileModel*> files_;
};

// One resolved reference of `matching`.
struct Match {
    const FileModel* file = nullptr;
    const Fact* fact = nullptr;
};

// The references behind `KivModel::sites_matching`, resolved, sorted and de-duplicated
// the same way, without making sites: for callers that only count or filter them.
std::vector<Match> matching(const KivModel& m, const Key& key, std::uint8_t flag,
                            Resolver* resolver = nullptr);

// The site of a fact of a file of the model.
Site make_site(const KivModel& m, const FileModel& file, const Fact& fact);

inline bool same_place(const Site& s, const std::string& path, const Range& range) {
    return s.path == path && s.fact.range == range;
}

} // namespace ide_kiv_model::query
