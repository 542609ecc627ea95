// Paging and filtering a list: the query every list takes (PageQuery), the page window
// and the page of filtered matches (paginate), and the "q" text filter (TextQuery).
// Pure; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/shared/results.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands::common {

// What every list's query may give: "q", the text the list filters by, leads its keys and
// "limit" and "offset", the page (page_window), close them; a list's own filters lie between
// (page_query_fields). A list's query derives from it and adds those filters.
struct PageQuery {
    std::optional<std::string> q;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
};

// {"limit","offset"}: the keys that close every query.
constexpr auto page_fields() {
    return fields(field("limit", &PageQuery::limit), field("offset", &PageQuery::offset));
}

// A list's query named `name`: "q", then its filters, then the page.
template <dispatch::detail::FieldPiece... Filters>
constexpr auto page_query_fields(std::string_view name, Filters... filters) {
    return fields(name, field("q", &PageQuery::q), filters..., page_fields());
}

// Paging: the effective limit is min(limit, 200), 50 when absent; the effective offset is
// the given one, else 0. Negative values are reported as given: a negative offset gives an
// empty page, a negative limit every match from the offset on. `begin` and `end` are the
// positions of the page within `total` matches, computed without overflow for any inputs.
struct PageWindow {
    std::int64_t limit = 50;
    std::int64_t offset = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};
PageWindow page_window(std::optional<std::int64_t> limit, std::optional<std::int64_t> offset,
                       std::size_t total);

// Pages already filtered (and sorted) matches, mapping only the items of the page.
template <typename T, typename Map>
PaginatedResponse<T> paginate(std::span<const core_ws::EntityDocument* const> matches,
                              std::optional<std::int64_t> limit, std::optional<std::int64_t> offset,
                              Map&& map) {
    const PageWindow window = page_window(limit, offset, matches.size());
    PaginatedResponse<T> page;
    page.total = static_cast<std::int64_t>(matches.size());
    page.limit = window.limit;
    page.offset = window.offset;
    page.items.reserve(window.end - window.begin);
    for (std::size_t i = window.begin; i < window.end; ++i) {
        page.items.push_back(map(*matches[i]));
    }
    return page;
}

// The "q" filter of the lists: no query passes every text; otherwise a text passes when
// its Unicode lower-case form contains the query's. The query is lower-cased once, here.
class TextQuery {
  public:
    explicit TextQuery(const std::optional<std::string>& q);
    bool matches(std::string_view text) const;

  private:
    std::optional<std::string> lowered_;
};

}  // namespace kithward_lib::commands::common
