#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "app/commands/scan/scan_facts.hpp"

// A kept value's marks of one kind, brought up to a later scan from the scan cache's steps
// where it kept them (scan_facts.hpp).
namespace kithward_lib::commands::scan_facts {

namespace {

using Step = core_ws::ScanMarks::KindStep;

// How many changes may wait before the marks take them: each waiting change costs a little
// memory, while taking them moves the marks once for all of them.
constexpr std::size_t kMostBehind = 64;

// The later documents as pieces in order: a run of earlier places that stayed, [begin,
// end), or `end - begin` documents that came.
struct Piece {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    bool came = false;
    std::uint32_t size() const { return end - begin; }
};

class Pieces {
  public:
    explicit Pieces(std::size_t count) {
        if (count > 0)
            pieces_.push_back({0, static_cast<std::uint32_t>(count), false});
        count_ = count;
    }
    std::size_t count() const { return count_; }
    const std::vector<Piece>& pieces() const { return pieces_; }

    bool erase(std::size_t place) {
        if (place >= count_)
            return false;
        auto [i, offset] = locate(place);
        const Piece piece = pieces_[i];
        const Piece left{piece.begin, piece.begin + offset, piece.came};
        const Piece right{piece.begin + offset + 1, piece.end, piece.came};
        replace(i, left, right, std::nullopt);
        --count_;
        return true;
    }
    bool insert(std::size_t place) {
        if (place > count_)
            return false;
        auto [i, offset] = locate(place);
        if (i == pieces_.size() || offset == 0) {
            pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(i), Piece{0, 1, true});
        } else {
            const Piece piece = pieces_[i];
            replace(i, Piece{piece.begin, piece.begin + offset, piece.came},
                    Piece{piece.begin + offset, piece.end, piece.came}, Piece{0, 1, true});
        }
        ++count_;
        return true;
    }

  private:
    // The piece holding `place`, and the place's offset in it; the end for the place past
    // the last.
    std::pair<std::size_t, std::uint32_t> locate(std::size_t place) const {
        std::size_t at = 0;
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            if (place < at + pieces_[i].size())
                return {i, static_cast<std::uint32_t>(place - at)};
            at += pieces_[i].size();
        }
        return {pieces_.size(), 0};
    }
    // Piece `i` made `left`, `middle` (when given) and `right`, the empty ones left out.
    void replace(std::size_t i, Piece left, Piece right, std::optional<Piece> middle) {
        std::vector<Piece> made;
        if (left.size() > 0)
            made.push_back(left);
        if (middle)
            made.push_back(*middle);
        if (right.size() > 0)
            made.push_back(right);
        const auto at = pieces_.erase(pieces_.begin() + static_cast<std::ptrdiff_t>(i));
        pieces_.insert(at, made.begin(), made.end());
    }

    std::vector<Piece> pieces_;
    std::size_t count_ = 0;
};

}  // namespace

std::optional<KindChange> change_of_steps(std::span<const Step> steps, std::size_t earlier_count,
                                          std::size_t later_count) {
    Pieces pieces(earlier_count);
    for (const Step& step : steps) {
        bool fits = true;
        switch (step.op) {
            case Step::Op::kInsert:
                fits = pieces.insert(step.place);
                break;
            case Step::Op::kErase:
                fits = pieces.erase(step.place);
                break;
            case Step::Op::kRenew:
                fits = pieces.erase(step.place) && pieces.insert(step.place);
                break;
        }
        if (!fits)
            return std::nullopt;
    }
    if (pieces.count() != later_count)
        return std::nullopt;
    // Between two runs that stayed (and before the first, after the last) the earlier
    // places they skip went and the documents that came between them came: one span.
    KindChange change;
    std::uint32_t old_at = 0;
    std::uint32_t new_at = 0;
    std::optional<KindChange::Span> open;
    for (const Piece& piece : pieces.pieces()) {
        if (piece.came) {
            if (!open)
                open = KindChange::Span{old_at, old_at, new_at, new_at};
            new_at += piece.size();
            open->new_end = new_at;
            continue;
        }
        if (open || piece.begin > old_at) {
            KindChange::Span span = open.value_or(KindChange::Span{old_at, old_at, new_at, new_at});
            span.old_end = piece.begin;
            change.spans.push_back(span);
            open.reset();
        }
        old_at = piece.end;
        new_at += piece.size();
    }
    const auto earlier_end = static_cast<std::uint32_t>(earlier_count);
    if (open || old_at < earlier_end) {
        KindChange::Span span = open.value_or(KindChange::Span{old_at, old_at, new_at, new_at});
        span.old_end = earlier_end;
        change.spans.push_back(span);
    }
    if (change.spans.empty()) {
        const auto later_end = static_cast<std::uint32_t>(later_count);
        change.spans.push_back({earlier_end, earlier_end, later_end, later_end});
    }
    return change;
}

KindMarks::KindMarks(const common::ScannedWorkspace& workspace, core_ws::EntityKind kind)
    : kind_mark_(workspace.marks().of(kind)) {
    assign_with_room(marks_, workspace.kind_marks(kind));
    count_ = marks_.size();
}

std::optional<KindChange> KindMarks::follow(const common::ScannedWorkspace& workspace,
                                            core_ws::EntityKind kind) {
    const std::uint64_t mark = workspace.marks().of(kind);
    const auto later = workspace.kind_marks(kind);
    if (kind_mark_ != 0 && mark != 0) {
        if (const auto steps = workspace.marks().steps_since(kind, kind_mark_)) {
            if (auto change = change_of_steps(*steps, count_, later.size())) {
                Behind behind{*change, {}};
                behind.came.reserve(change->came_count());
                change->for_each_came(
                    [&](std::uint32_t place) { behind.came.push_back(later[place]); });
                behind_.push_back(std::move(behind));
                kind_mark_ = mark;
                count_ = later.size();
                if (behind_.size() >= kMostBehind)
                    settle();
                return change;
            }
        }
    }
    settle();
    auto change = change_since(marks_, workspace, kind);
    if (!change)
        return std::nullopt;
    change->splice_marks(marks_, later);
    kind_mark_ = mark;
    count_ = marks_.size();
    return change;
}

const std::vector<std::uint64_t>& KindMarks::all() {
    settle();
    return marks_;
}

void KindMarks::settle() {
    for (Behind& behind : behind_)
        behind.change.splice(marks_, std::move(behind.came));
    behind_.clear();
}

}  // namespace kithward_lib::commands::scan_facts
