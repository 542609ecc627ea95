// Patching the assembled scan in place after a few files came or went or tombstones came
// (a write, most often), when nothing in it can change another document's verdict; it
// costs the changed documents instead of a whole assembly.
#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/workspace/scan_cache.hpp"
#include "core/workspace/scan_cache_detail.hpp"

namespace kithward_core::workspace::scan_cache {

using namespace cache_detail;

namespace {

// The name of the file of the entity `id` in its kind's directory.
std::string file_name(EntityKind kind, const Uuid& id) {
    return fmt::format("{}.{}", id.to_string(), entity_directory(kind).extension);
}

}  // namespace

bool ScanCache::id_elsewhere(EntityKind kind, const Uuid& id) const {
    for (const EntityDirectory& layout : kEntityDirectories) {
        if (layout.kind == kind)
            continue;
        const Entry* entry =
            directories_[index_of(layout.kind)].entries.find(file_name(layout.kind, id));
        if (entry != nullptr && entry->outcome.held() != nullptr)
            return true;
    }
    return false;
}

bool ScanCache::apply_patch() {
    if (current_.use_count() != 1)
        return false;  // its holders keep what they have: a new scan is assembled
    const TombstoneIndex& index = tombstones_->index;
    if (index.scan_state == ScanState::TombstonesUnavailable)
        return false;
    auto& scan = const_cast<WorkspaceScan&>(*current_);
    auto listed = [&](EntityKind kind) {
        const Directory& directory = directories_[index_of(kind)];
        return !index.unreadable_types[index_of(kind)] &&
               directory.status == ScanDirectory::Status::Opened;
    };

    // The documents that leave, each with the entry that keeps it when only a tombstone
    // came for it (its file stays, and its id still takes the first place).
    std::vector<std::pair<std::uint32_t, Held*>> leaving;
    for (std::uint32_t position : patch_.went) {
        if (position >= scan.entities.size())
            return false;
        const EntityDocument& document = scan.entities[position];
        const auto kind = kind_from_text(document.envelope.type);
        // With its id gone, a duplicate of it elsewhere would be listed instead.
        if (!kind || id_elsewhere(*kind, document.envelope.id))
            return false;
        leaving.emplace_back(position, nullptr);
    }
    for (const KindId& tombstone : patch_.tombstoned) {
        Entry* entry = directories_[index_of(tombstone.kind)].entries.find(
            file_name(tombstone.kind, tombstone.id));
        auto* held = entry != nullptr ? entry->outcome.held() : nullptr;
        if (held == nullptr || held->own)
            continue;  // nothing of it is listed
        const std::uint32_t place = place_of(*held);
        if (place >= scan.entities.size() || scan.entities[place].envelope.id != tombstone.id)
            return false;
        leaving.emplace_back(place, held);
    }
    // The documents that come, each checked before anything changes.
    std::vector<Held*> coming;
    for (const auto& [kind, name] : patch_.came) {
        Entry* entry = directories_[index_of(kind)].entries.find(name);
        auto* held = entry != nullptr ? entry->outcome.held() : nullptr;
        if (held == nullptr || !held->own)
            return false;
        const EntityDocument& document = *held->own;
        if (kind_from_text(document.envelope.type) != kind || !listed(kind) ||
            id_elsewhere(kind, document.envelope.id))
            return false;
        if (index.tombstoned.contains(KindId{kind, document.envelope.id}))
            continue;  // held, never listed
        coming.push_back(held);
    }

    std::sort(leaving.begin(), leaving.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    leaving.erase(std::unique(leaving.begin(), leaving.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  leaving.end());
    for (const auto& [position, keeper] : leaving) {
        const auto at = scan.entities.begin() + static_cast<std::ptrdiff_t>(position);
        const EntityKind kind = *kind_from_text(at->envelope.type);
        const std::size_t place = scan_detail::place_in_kind(scan.entities, position);
        if (keeper != nullptr)
            keeper->own = scan.entities.take(at);
        else
            scan.entities.erase(at);
        scan.marks.erase(kind, position, place);
    }
    for (Held* held : coming) {
        const auto at = std::lower_bound(scan.entities.begin(), scan.entities.end(), *held->own,
                                         [](const EntityDocument& a, const EntityDocument& b) {
                                             return entity_order_less(a, b);
                                         });
        const auto position = static_cast<std::uint32_t>(at - scan.entities.begin());
        const EntityKind kind = *kind_from_text(held->own->envelope.type);
        scan.entities.insert(at, std::move(held->own));
        held->position = position;
        scan.marks.insert(kind, position, scan_detail::place_in_kind(scan.entities, position),
                          held->mark);
    }
    return true;
}

}  // namespace kithward_core::workspace::scan_cache
