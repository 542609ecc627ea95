// What the lists of persons and interactions search and order by, kept beside the scan:
// each document's searched texts lower-cased once, its sort key, and the order of the
// kind's documents by those keys. Derived in one pass per kind, kept in the scan memo under
// the kind's mark, and after a write brought up to the new scan from the changed documents
// alone (KindChange): their entries are made afresh, every other entry moves with its
// document, and the order keeps the documents that stayed in their order and merges the
// new ones in. The result is always what deriving afresh gives.
// Entries are by place among the scan's documents of the kind (ScannedWorkspace::of_kind).
// Threading: runs on the calling command's thread; the kept facts are immutable and shared
// through the scan memo.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/scan/scan_facts.hpp"
#include "app/commands/shared/common.hpp"
#include "core/time/time.hpp"

namespace kithward_lib::commands::list_facts {

// One text per place, kept with a separator after each in one buffer, and beside it which
// entries hold each character (each well-formed UTF-8 sequence): a needle of one character
// is answered from its entries alone, a longer one by searching only the entries of its
// rarest character, a needle that is not UTF-8 by one pass over the buffer. An entry is
// kept by slot, a number it takes when it is added and keeps until it leaves, and the
// buffer holds the entries in slot order: a change appends the entries that came and
// gives up the slots of those that went, so that no other entry's text or characters are
// written again, only the slot of each place and the place of each slot. The buffer and
// the characters' slots are made again in place order once the slots given up outnumber
// the live ones.
class SearchTexts {
  public:
    // Written between the fields of one entry and after each entry: no text a user types
    // holds it, and a needle that holds it is not searched here (searchable()).
    static constexpr char kSeparator = '\x1F';
    static bool searchable(std::string_view needle) {
        return needle.find(kSeparator) == std::string_view::npos;
    }

    std::size_t size() const { return slot_of_place_.size(); }
    std::string_view at(std::uint32_t place) const { return slot_text(slot_of_place_[place]); }
    // Adds the entry of the next place (its fields already joined by kSeparator).
    void push_back(std::string_view entry);
    // Sets `hits[place]` to 1 for each place whose entry holds `needle` (searchable, not
    // empty); `hits` has one element per place. Answers how many it set that were 0.
    std::size_t mark_matches(std::string_view needle, std::vector<char>& hits) const;
    // Applies `change`: the entries of its spans leave and `came` (one per later place of
    // the spans, in order) take their room.
    void splice(const KindChange& change, const std::vector<std::string>& came);

  private:
    static constexpr std::uint32_t kNoPlace = 0xFFFF'FFFF;
    // The entry's characters, each once, as the keys of `slots_`.
    static void characters(std::string_view entry, std::vector<std::uint32_t>& out);
    std::string_view slot_text(std::uint32_t slot) const {
        const std::uint32_t begin = slot == 0 ? 0 : ends_[slot - 1] + 1;
        return std::string_view(text_).substr(begin, ends_[slot] - begin);
    }
    // Gives the entry of `place` a new slot at the buffer's end and files it under its
    // characters.
    std::uint32_t take_slot(std::string_view entry, std::uint32_t place);
    // The buffer and the characters' slots made again from the live entries in place
    // order, every slot taken afresh.
    void compact();
    std::size_t scan_matches(std::string_view needle, std::vector<char>& hits) const;

    std::string text_;
    std::vector<std::uint32_t> ends_;  // by slot: where its entry's separator is
    // By character (its UTF-8 bytes as a number), the slots of the entries holding it,
    // ascending; slots of entries gone stay until the buffer is made again.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> slots_;
    std::vector<std::uint32_t> slot_of_place_;
    std::vector<std::uint32_t> place_of_slot_;  // kNoPlace for an entry gone
};

// The kind's places in an order, and each place's rank in it.
struct Order {
    std::vector<std::uint32_t> places;
    std::vector<std::uint32_t> rank;
};

struct PersonListFacts {
    // The lower-cased name, nickname, WeChat handle, e-mail and notes, then the account,
    // platform and label of each social account (read_social_accounts).
    SearchTexts lowered;
    // The phone text as stored, searched without lower-casing.
    SearchTexts phones;
    // The name's address-book key (text::name_sort_key).
    std::vector<std::string> name_keys;
    // By name key, then by id.
    Order by_name;
    scan_facts::KindMarks marks;  // of the documents derived from, by place
};

// When an interaction took place, as its "occurred_at" reads: an RFC 3339 instant, or a
// bare date (taken from the day's start in UTC where an instant is needed).
struct Occurred {
    enum class Form : std::uint8_t { kUnreadable, kInstant, kDay };
    kithward_core::time::Timestamp instant;
    std::int64_t day = 0;  // of a bare date, days since the epoch
    Form form = Form::kUnreadable;
};
Occurred read_occurred(std::string_view text);

struct InteractionListFacts {
    // The lower-cased title.
    SearchTexts titles;
    // Each place's "interaction_type" (the empty text when absent) by its number here.
    std::vector<std::uint32_t> type_of;
    std::vector<std::string> type_names;
    std::unordered_map<std::string, std::uint32_t> type_ids;
    std::vector<Occurred> occurred;
    // Newest first; those with an unreadable time last; by id among equal times.
    Order newest_first;
    scan_facts::KindMarks marks;  // of the documents derived from, by place

    // The number of a type text, when some interaction was ever kept with it.
    std::optional<std::uint32_t> type_id(std::string_view type) const;
};

// A person's name key as PersonListFacts::name_keys holds it: what a caller that needs the
// keys of a few persons only reads without bringing the whole facts up to a write.
std::string person_name_key(const core_ws::EntityDocument& person);

std::shared_ptr<const PersonListFacts> persons(const common::ScannedWorkspace& workspace);
std::shared_ptr<const InteractionListFacts> interactions(const common::ScannedWorkspace& workspace);

// The same derived afresh, and brought up to `workspace` from facts of an earlier scan
// (false: the change is too large; the facts are then left in an unspecified state).
PersonListFacts derive_persons(const common::ScannedWorkspace& workspace);
bool update_persons(PersonListFacts& facts, const common::ScannedWorkspace& workspace);
InteractionListFacts derive_interactions(const common::ScannedWorkspace& workspace);
bool update_interactions(InteractionListFacts& facts, const common::ScannedWorkspace& workspace);

}  // namespace kithward_lib::commands::list_facts
