/*
 * Builds a throwaway directory tree for a test and deletes it with the object. Relative paths are
 * joined to the one root made by the constructor, and missing parent directories are created on
 * the way.
 */
#include "fixture_tree.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kiv_test {

namespace fs = std::filesystem;

FixtureTree::FixtureTree() {
    std::string tmpl = (fs::temp_directory_path() / "kiv-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and the returned pointer
    // is into tmpl.
    char* made = mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    root_ = made;
}

// Once the delegated constructor returns, the destructor will run even if add throws, so a
// half-filled tree is still removed.
FixtureTree::FixtureTree(std::initializer_list<Entry> entries) : FixtureTree() {
    for (const auto& e : entries)
        add(e);
}

FixtureTree::~FixtureTree() {
    std::error_code ec;
    // Directories a test left without permissions still need to go.
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links; without the symlink test, a link's target outside the tree
        // would have its permissions changed.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(root_, ec);
}

std::string FixtureTree::path(std::string_view rel) const {
    return rel.empty() ? root_.string() : (root_ / fs::path(std::string(rel))).string();
}

void FixtureTree::add(const Entry& e) {
    fs::path p = root_ / fs::path(e.path);
    if (!e.path.empty() && e.path.back() == '/') {
        fs::create_directories(p);
        return;
    }
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(e.bytes.data(), static_cast<std::streamsize>(e.bytes.size()));
    if (!out) throw std::runtime_error("cannot write fixture " + p.string());
}

void FixtureTree::symlink(std::string_view rel, const std::string& target) {
    fs::path p = root_ / fs::path(std::string(rel));
    fs::create_directories(p.parent_path());
    fs::create_symlink(target, p);
}

// A file that cannot be opened reads as an empty string.
std::string FixtureTree::read(std::string_view rel) const {
    std::ifstream in(root_ / fs::path(std::string(rel)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FixtureTree::exists(std::string_view rel) const {
    std::error_code ec;
    // symlink_status does not follow the link, so a dangling symlink counts as existing.
    return fs::exists(fs::symlink_status(root_ / fs::path(std::string(rel)), ec));
}

} // namespace kiv_test
