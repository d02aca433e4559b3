#pragma once
// Fixture trees for tests: a fresh temporary directory filled from {path, bytes} lists.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kiv_test {

struct Entry {
    std::string path;  // root-relative, "/"-separated; a trailing "/" makes a directory
    std::string bytes; // file content, byte-exact
};

class FixtureTree {
public:
    FixtureTree();
    explicit FixtureTree(std::initializer_list<Entry> entries);
    ~FixtureTree();
    FixtureTree(const FixtureTree&) = delete;
    FixtureTree& operator=(const FixtureTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::string path(std::string_view rel) const; // absolute path as text

    void add(const Entry& e);
    void symlink(std::string_view rel, const std::string& target); // target as given
    std::string read(std::string_view rel) const;
    bool exists(std::string_view rel) const;

private:
    std::filesystem::path root_;
};

} // namespace kiv_test
