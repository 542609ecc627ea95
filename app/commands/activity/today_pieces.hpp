// The today overview's kept reply text is written as pieces (dispatch::PiecedText): what the
// next text takes over from the last one is referred to where it lies, and only what changed
// is written afresh. This is the writer of those pieces and of the lists put into them; the
// overview's kept text (today_kept.hpp) and its assembly (today_memo.cpp) use it.
// Threading: the texts are written on the command thread, one at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dispatch/ascii_json.hpp"
#include "app/dispatch/pieced_text.hpp"
#include "app/dispatch/reply_writer.hpp"
#include "app/state/scan_memo.hpp"

namespace kithward_lib::commands::today::detail {

// Where written bytes lie: in the storage of a text (one of its owners), or, while a text is
// being written, in its own new storage (`storage` null until it is done).
struct Place {
    const std::string* storage = nullptr;
    std::size_t offset = 0;
    std::size_t length = 0;

    std::string_view text() const { return std::string_view(*storage).substr(offset, length); }
};

// A written item as the text being written receives it: bytes of the last text, taken over
// where they lie, or new bytes (`place.storage` then holds them while the text is written),
// copied into the text's own storage.
struct Written {
    Place place;
    bool kept = false;
};

// The most pieces a text is sent in before the next one is written whole: a person's
// creation or deletion splits the stale list once more.
constexpr std::size_t kMostPieces = 48;

// Writes a text as pieces. New bytes go into the text's own storage; bytes of the last text
// are referred to where they lie, neighbouring items of a list as one piece, unless the
// writer copies everything (`copy_all`: the last text's pieces grew too many, and each
// piece costs the carrier a write).
class PiecesWriter {
  public:
    PiecesWriter(std::shared_ptr<const dispatch::PiecedText> earlier, bool copy_all,
                 std::size_t new_bytes)
        : earlier_(std::move(earlier)),
          copy_all_(copy_all),
          own_(dispatch::reply_buffer(new_bytes)) {}

    void write(std::string_view bytes) {
        const std::size_t at = own_.size();
        own_.append(bytes);
        add({nullptr, at, bytes.size()});
    }
    // `json` in the ASCII form.
    void write_ascii(std::string_view json) {
        const std::size_t at = own_.size();
        dispatch::append_ascii(own_, json);
        add({nullptr, at, own_.size() - at});
    }
    // A list's item, after a comma unless it is the list's first; answers where it lies.
    Place item(const Written& item, bool first) {
        if (!item.kept || copy_all_) {
            if (!first)
                write(",");
            const std::size_t at = own_.size();
            write(item.place.text());
            return {nullptr, at, item.place.length};
        }
        if (!first) {
            // The item after its neighbour in the last text, with the comma between them: in
            // a text's storage, the one byte between two items is always the comma of the
            // list they were written in one after the other.
            Place* last = boundary_ || pieces_.empty() ? nullptr : &pieces_.back();
            if (last != nullptr && last->storage == item.place.storage &&
                last->offset + last->length + 1 == item.place.offset) {
                last->length += 1 + item.place.length;
                return item.place;
            }
            write(",");
        }
        add(item.place);
        return item.place;
    }
    // Bytes of the last text taken over as they are (a list taken over whole).
    void take_over(const Place& bytes) {
        if (copy_all_)
            write(bytes.text());
        else
            add(bytes);
    }
    // A list's items are written between these two, in pieces of their own; end_list answers
    // the range of those pieces.
    void begin_list() {
        boundary_ = true;
        list_start_ = pieces_.size();
    }
    std::pair<std::size_t, std::size_t> end_list() {
        boundary_ = true;
        return {list_start_, pieces_.size()};
    }

    // The text written. Afterwards resolve() makes a place in the text's own storage one
    // of the text's places, and pieces() answers a range of its pieces.
    std::shared_ptr<const dispatch::PiecedText> finish() {
        own_text_ = dispatch::share_reply_text(std::move(own_));
        auto text = std::make_shared<dispatch::PiecedText>();
        text->pieces.reserve(pieces_.size());
        text->owners.push_back(own_text_);
        for (Place& piece : pieces_) {
            resolve(piece);
            text->pieces.push_back(piece.text());
        }
        // Of the last text's storage, what a piece lies in.
        if (earlier_) {
            for (const auto& owner : earlier_->owners) {
                if (std::any_of(pieces_.begin(), pieces_.end(),
                                [&](const Place& piece) { return piece.storage == owner.get(); }))
                    text->owners.push_back(owner);
            }
        }
        return text;
    }
    void resolve(Place& place) const {
        if (place.storage == nullptr)
            place.storage = own_text_.get();
    }
    std::vector<Place> pieces(std::pair<std::size_t, std::size_t> range) const {
        return {pieces_.begin() + static_cast<std::ptrdiff_t>(range.first),
                pieces_.begin() + static_cast<std::ptrdiff_t>(range.second)};
    }

  private:
    void add(const Place& piece) {
        if (piece.length == 0)
            return;
        if (!boundary_ && !pieces_.empty()) {
            Place& last = pieces_.back();
            if (last.storage == piece.storage && last.offset + last.length == piece.offset) {
                last.length += piece.length;
                return;
            }
        }
        boundary_ = false;
        pieces_.push_back(piece);
    }

    std::shared_ptr<const dispatch::PiecedText> earlier_;
    bool copy_all_ = false;
    std::string own_;
    std::shared_ptr<const std::string> own_text_;
    std::vector<Place> pieces_;
    bool boundary_ = true;
    std::size_t list_start_ = 0;
};

// A list of written items (ASCII JSON) to be written as one JSON array, each with the
// item it is kept as, or a list of the last text taken over whole.
template <typename Item>
struct WrittenList {
    using Items = std::vector<std::pair<Written, Item>>;
    Items items;
    const std::vector<Place>* whole = nullptr;
    // The bytes of the items written afresh.
    std::size_t new_bytes = 2;

    WrittenList() = default;
    WrittenList(WrittenList&&) = default;
    WrittenList& operator=(WrittenList&&) = default;
    // The items' storage is kept for the next list of their kind: ten thousand of them
    // grown into memory mapped afresh cost 2 ms in page faults on L, after every write of
    // a person, more than the rest of the text.
    ~WrittenList() {
        Items& spare = spare_items();
        if (items.capacity() > spare.capacity()) {
            items.clear();
            spare = std::move(items);
        }
    }
    // Room for `size` items with some to spare (the list grows by one with each person
    // created), in the storage the last list gave back when there is one.
    void reserve(std::size_t size) {
        Items& spare = spare_items();
        if (items.empty() && spare.capacity() > items.capacity())
            std::swap(items, spare);
        reserve_room(items, size);
    }

    void add(Written text, Item item) {
        if (!text.kept)
            new_bytes += text.place.length + 1;
        items.emplace_back(text, std::move(item));
    }
    // The range of the writer's pieces the list's items lie in, between the brackets.
    std::pair<std::size_t, std::size_t> written;

    // Also sets each item's place.
    void write_to(PiecesWriter& out) {
        out.write("[");
        out.begin_list();
        if (whole != nullptr) {
            for (const Place& piece : *whole)
                out.take_over(piece);
        }
        for (std::size_t i = 0; i < items.size(); ++i)
            items[i].second.place = out.item(items[i].first, i == 0);
        written = out.end_list();
        out.write("]");
    }
    // The items with a mark, appended to `kept`, their places made the text's.
    void keep(std::vector<Item>& kept, const PiecesWriter& out) const {
        for (const auto& [text, item] : items) {
            if (item.mark != 0) {
                kept.push_back(item);
                out.resolve(kept.back().place);
            }
        }
    }

  private:
    // The texts are written on the thread of the commands, one at a time.
    static Items& spare_items() {
        thread_local Items spare;
        return spare;
    }
};

}  // namespace kithward_lib::commands::today::detail
