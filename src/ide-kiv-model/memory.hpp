#pragma once
// How many bytes of heap the parts of a project model hold, for the server's memory breakdown.
//
//   memory::file_models(models)   every file model of the copies once, and what they share
//   memory::index(model)          the index, the prefix counts, the file and skip maps
//
// An estimate, not a measure: a vector or a string beyond its inline buffer counts its capacity
// and BLOCK bytes of allocator overhead, a map node NODE bytes beside its key and value, a
// shared object its control block; what several owners share is counted once, at the owner
// named here (a key name in the index entry that files it, a path in its file model).

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "ide-kiv-model/model.hpp"
#include "ide-kiv-model/types.hpp"

namespace ide_kiv_model::memory {

inline constexpr std::size_t BLOCK = 16; // per allocation: the allocator's header and rounding
inline constexpr std::size_t NODE = 48;  // per map node: links, colour or hash, allocation

// What a string holds beyond its own object: nothing while its text fits the inline buffer.
std::size_t heap(const std::string& s);

// A vector's buffer and what each element holds beyond it (`each`).
template <typename T, typename Each> std::size_t heap(const std::vector<T>& v, Each each) {
    std::size_t n = v.capacity() == 0 ? 0 : v.capacity() * sizeof(T) + BLOCK;
    for (const T& x : v)
        n += each(x);
    return n;
}

// A vector of plain values.
template <typename T> std::size_t flat(const std::vector<T>& v) {
    return heap(v, [](const T&) { return std::size_t{0}; });
}

// One file model and all it owns, as the shared pointer that holds it allocates it.
std::size_t file_model(const FileModel& file);

struct FileBytes {
    std::size_t all = 0;    // every distinct file model once
    std::size_t shared = 0; // those held by more than one of the models
};
// The file models of several copies of a model.
FileBytes file_models(std::span<const KivModel* const> models);

// The model's `index` with its key names, `prefix_counts`, and the nodes and keys of the
// `files`, `skipped` and `stamps` maps (not the file models).
std::size_t index(const KivModel& model);

} // namespace ide_kiv_model::memory
