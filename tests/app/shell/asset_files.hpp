// Page files for the shell's tests, compressed at run time the way the build compresses the
// real page, so lookup and serving can be tested without the front end's build.
#pragma once

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/assets.hpp"

namespace kithward_test {

class Files {
  public:
    // Sorting the pairs by path fixes the order of entries_, whatever order the list was written
    // in.
    Files(std::initializer_list<std::pair<std::string, std::string>> list) {
        std::vector<std::pair<std::string, std::string>> files(list);
        std::ranges::sort(files);
        for (auto& [path, content] : files) {
            // Sized at the encoder's worst case for this input, plus 16 spare bytes; size goes in
            // as the room and comes back as the bytes written.
            std::string packed(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
            std::size_t size = packed.size();
            EXPECT_TRUE(BrotliEncoderCompress(
                BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, content.size(),
                reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                reinterpret_cast<std::uint8_t*>(packed.data())));
            // Trimmed to the compressed length the encoder reported.
            packed.resize(size);
            paths_.push_back(path);
            packed_.push_back(std::move(packed));
            // The uncompressed length, which each entry carries alongside its compressed bytes.
            sizes_.push_back(content.size());
        }
        // Built only after all three vectors stop growing: a reallocating push_back moves the
        // strings, and a short string's bytes move with it, so pointers taken earlier into packed_
        // could dangle.
        for (std::size_t i = 0; i < paths_.size(); ++i) {
            entries_.push_back(kithward_lib::shell::assets::EmbeddedFile{
                paths_[i],
                {reinterpret_cast<const unsigned char*>(packed_[i].data()), packed_[i].size()},
                sizes_[i]});
        }
    }
    // No copies, since entries_ points into this object's own strings.
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    // The table is built over entries_, so this Files must outlive every table it hands out.
    kithward_lib::shell::assets::AssetTable table() const {
        return kithward_lib::shell::assets::AssetTable(entries_);
    }

  private:
    std::vector<std::string> paths_;
    std::vector<std::string> packed_;
    std::vector<std::size_t> sizes_;
    std::vector<kithward_lib::shell::assets::EmbeddedFile> entries_;
};

}  // namespace kithward_test
