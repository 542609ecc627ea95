// A workspace folder for tests: a fresh directory under $TMPDIR (or /tmp) holding a valid
// manifest, removed with everything in it when the fixture is dropped. One per test;
// not shared between threads.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kithward_test {

class TempWorkspace {
  public:
    enum class Manifest { Valid, None };

    explicit TempWorkspace(Manifest manifest = Manifest::Valid);
    ~TempWorkspace();
    TempWorkspace(const TempWorkspace&) = delete;
    TempWorkspace& operator=(const TempWorkspace&) = delete;

    // The folder as created (not canonicalised).
    const std::filesystem::path& root() const { return root_; }
    // root() joined with a "/"-separated relative path.
    std::filesystem::path path(std::string_view relative) const;

    // Writes `bytes` at `relative`, creating missing folders; replaces an existing file.
    void write_file(std::string_view relative, std::string_view bytes) const;
    // The whole file; fails the current test when it cannot be read.
    std::string read_file(std::string_view relative) const;
    bool exists(std::string_view relative) const;

    // The manifest text the fixture writes: a key-sorted pretty JSON object.
    static std::string valid_manifest_text();

  private:
    std::filesystem::path root_;
};

}  // namespace kithward_test
