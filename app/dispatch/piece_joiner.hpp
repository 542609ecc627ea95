// The pieces of a reply's text (pieced_text.hpp) put together from parts of storages kept
// between calls.
// Threading: a joiner belongs to one thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kithward_lib::dispatch {

// Puts the pieces of a text together from parts of storages: a part that follows the last
// one in the same storage, straight after it or after the comma between them where one goes,
// lengthens that piece instead of adding one.
class PieceJoiner {
  public:
    // `storage` is the storage `part` lies in (null: a part of its own, never joined);
    // `separated`: a comma goes before it.
    void add(std::string_view part, const std::string* storage, bool separated);
    std::vector<std::string_view> finish() &&;
    // The storage of the comma pieces, for the text's owners.
    static const std::shared_ptr<const std::string>& comma();

  private:
    void flush();
    std::vector<std::string_view> pieces_;
    std::string_view current_;
    const std::string* storage_ = nullptr;
};

}  // namespace kithward_lib::dispatch
