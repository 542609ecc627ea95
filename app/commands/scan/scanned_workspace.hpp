// The scan a command answers from, with the per-kind lookups that spare it a walk of the
// documents (scanned_workspace.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/state/scan_memo.hpp"
#include "core/json/json.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands {
namespace core_ws = kithward_core::workspace;
}  // namespace kithward_lib::commands

namespace kithward_lib::commands::common {

namespace json = kithward_core::json;

// One scan of the open workspace with the lookups a command needs, built on first use of
// each kind and then answered from hash maps: a command never walks the documents to find
// one. Lookups answer what a walk in scan order would: the first document of the kind
// with that number (numbers can collide), the first document with that UUID.
// Pointers stay valid as long as the ScannedWorkspace lives; it is not thread-safe (one
// command's own value). Its lookups are built in scanned_workspace.cpp.
class ScannedWorkspace {
  public:
    explicit ScannedWorkspace(core_ws::WorkspaceScan scan);
    // The service's shared scan, held without a copy; `memo` keeps what is computed from
    // it for the commands that follow (none: nothing is kept).
    explicit ScannedWorkspace(std::shared_ptr<const core_ws::WorkspaceScan> scan,
                              const ScanMemo* memo = nullptr);
    ScannedWorkspace(ScannedWorkspace&&) noexcept;
    ScannedWorkspace& operator=(ScannedWorkspace&&) noexcept;
    ~ScannedWorkspace();

    const core_ws::WorkspaceScan& scan() const { return *scan_; }
    const core_ws::StableArray<core_ws::EntityDocument>& documents() const {
        return scan_->entities;
    }

    // The documents of one kind (envelope type equal to the kind's text), in scan order,
    // valid while this ScannedWorkspace lives.
    using Documents = std::span<const core_ws::EntityDocument* const>;
    Documents of_kind(core_ws::EntityKind kind) const;
    // The first document of the kind whose number is `number`; none for 0, negatives and
    // numbers of 2^53 or more.
    const core_ws::EntityDocument* find(core_ws::EntityKind kind, std::int64_t number) const;
    // The first document of the kind with this id.
    const core_ws::EntityDocument* find(core_ws::EntityKind kind,
                                        const kithward_core::Uuid& id) const;
    // The canonical UUID text of the entity of `kind` numbered `number`, when one exists.
    std::optional<std::string> reference_to(core_ws::EntityKind kind, std::int64_t number) const;
    // The same for each number, in the order given: a list a write stores, with the numbers
    // that find none left out.
    json::Array references_to(core_ws::EntityKind kind,
                              const std::vector<std::int64_t>& numbers) const;
    // The first document of any kind with this id, in scan order.
    const core_ws::EntityDocument* find_any(const kithward_core::Uuid& id) const;

    // The value of type T that `compute()` gives for this scan, taken from the memo when it
    // was computed from content with the same marks and `fresh(value)` accepts it (see
    // ScanMemo). `marks` are this scan's marks of everything `compute` reads.
    template <typename T, typename Fresh, typename Compute>
    std::shared_ptr<const T> remembered(const ScanMemo::Marks& marks, Fresh&& fresh,
                                        Compute&& compute) const {
        if (memo_ == nullptr)
            return std::make_shared<const T>(compute());
        return memo_->get<T>(marks, std::forward<Fresh>(fresh), std::forward<Compute>(compute));
    }
    template <typename T, typename Compute>
    std::shared_ptr<const T> remembered(const ScanMemo::Marks& marks, Compute&& compute) const {
        return remembered<T>(
            marks, [](const T&) { return true; }, std::forward<Compute>(compute));
    }
    // The same, bringing a value kept under other marks up to these through `update(T&)`
    // (see ScanMemo::get_updated).
    template <typename T, typename Update, typename Compute>
    std::shared_ptr<const T> updated(const ScanMemo::Marks& marks, Update&& update,
                                     Compute&& compute) const {
        if (memo_ == nullptr)
            return std::make_shared<const T>(compute());
        return memo_->get_updated<T>(marks, std::forward<Update>(update),
                                     std::forward<Compute>(compute));
    }
    // The document marks of the kind's documents, in the order of of_kind (0 for each in an
    // unmarked scan): what a value kept per kind compares to find what changed.
    const std::vector<std::uint64_t>& document_marks(core_ws::EntityKind kind) const;
    // The same marks where the scan holds them side by side (a marked scan's run), with no
    // copy made: what a kept value compares and copies after each write of a large kind.
    std::span<const std::uint64_t> kind_marks(core_ws::EntityKind kind) const;
    // The value of type T kept in the memo, whatever it was computed from (see ScanMemo).
    template <typename T>
    std::shared_ptr<const T> last_remembered() const {
        return memo_ != nullptr ? memo_->last<T>() : nullptr;
    }
    // The same taken out of the memo when nothing else holds it (see ScanMemo::take_sole).
    template <typename T>
    std::shared_ptr<T> take_remembered() const {
        return memo_ != nullptr ? memo_->take_sole<T>() : nullptr;
    }
    const core_ws::ScanMarks& marks() const { return scan_->marks; }
    // The mark of one of this scan's documents (0 for none, or when the scan is unmarked).
    std::uint64_t mark_of(const core_ws::EntityDocument* document) const;
    // The mark of what find(kind, id) finds, in one lookup (0 as above).
    std::uint64_t mark_of(core_ws::EntityKind kind, const kithward_core::Uuid& id) const;

    // One kind's lookups (named here so that the memo can keep them).
    struct KindIndex;

  private:
    KindIndex& index(core_ws::EntityKind kind) const;
    template <std::size_t... Kinds>
    std::shared_ptr<KindIndex> kept_index(core_ws::EntityKind kind,
                                          std::index_sequence<Kinds...>) const;
    // The places in the scan's documents of a marked scan's run of `kind`.
    std::pair<std::size_t, std::size_t> run_of(core_ws::EntityKind kind) const;
    // The lookups of `kind`, taking over what still holds of `earlier` (the kind's lookups
    // of an earlier scan, held by nothing else) or its storage.
    std::shared_ptr<KindIndex> build_index(core_ws::EntityKind kind,
                                           std::shared_ptr<KindIndex> earlier) const;
    // The place among of_kind(kind) of the document with this id, in a marked scan.
    std::optional<std::size_t> place_in_run(core_ws::EntityKind kind,
                                            const kithward_core::Uuid& id) const;
    // Whether `kind_index` holds the documents of this scan's run of `kind` (marked scans).
    bool holds_run(const KindIndex& kind_index, core_ws::EntityKind kind) const;
    // The marks of a marked scan's run, where they lie side by side as its documents do;
    // none for lookups of another form.
    std::optional<std::span<const std::uint64_t>> run_marks(core_ws::EntityKind kind,
                                                            const KindIndex& kind_index) const;

    std::shared_ptr<const core_ws::WorkspaceScan> scan_;
    const ScanMemo* memo_ = nullptr;
    mutable std::vector<std::shared_ptr<KindIndex>> kinds_;
    // Where each kind's run lies in a marked scan, found with its lookups.
    mutable std::vector<std::pair<std::size_t, std::size_t>> runs_;
};

// The documents of one kind, as of_kind gives them.
using Documents = ScannedWorkspace::Documents;

}  // namespace kithward_lib::commands::common
