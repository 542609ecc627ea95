/*
 * Keeps registered commands in buckets indexed by name length, plus a list in registration order
 * that names() and listings() read. add and dispatch both refuse a length outside the range before
 * indexing. dispatch compares a name only with the rows of its own bucket, runs the glue of the
 * exact match and then the after_each_ hook.
 */
#include "app/dispatch/dispatcher.hpp"

#include <utility>

#include <fmt/format.h>

namespace kithward_lib::dispatch {

Dispatcher::Dispatcher(std::size_t min_length, std::size_t max_length)
    : min_length_(min_length), by_length_(max_length + 1) {}

bool Dispatcher::add(std::string_view name, Glue glue, Signature signature) {
    if (name.size() < min_length_ || name.size() >= by_length_.size())
        return false;
    auto& rows = by_length_[name.size()];
    // A duplicate is refused before anything is stored, so order_ and the buckets stay in step.
    for (const Row& row : rows) {
        if (row.name == name)
            return false;
    }
    rows.push_back(Row{std::string(name), std::move(glue)});
    order_.push_back(Listed{std::string(name), std::move(signature)});
    return true;
}

bool Dispatcher::dispatch(Call& call, const CommandContext& context) const {
    const std::string_view name = call.name;
    if (name.size() < min_length_ || name.size() >= by_length_.size())
        return false;
    for (const Row& row : by_length_[name.size()]) {
        if (row.name == name) {
            row.glue(call, context);
            // The hook runs once the glue returns, whether or not the call has been answered yet.
            if (after_each_)
                after_each_(context);
            return true;
        }
    }
    return false;
}

std::vector<std::string_view> Dispatcher::names() const {
    std::vector<std::string_view> names;
    names.reserve(order_.size());
    // The views point into order_'s strings; a later add may move them.
    for (const Listed& listed : order_)
        names.emplace_back(listed.name);
    return names;
}

std::vector<Dispatcher::Listing> Dispatcher::listings() const {
    std::vector<Listing> listings;
    listings.reserve(order_.size());
    for (const Listed& listed : order_)
        listings.push_back(Listing{listed.name, &listed.signature});
    return listings;
}

void Dispatcher::set_after_each(std::function<void(const CommandContext& context)> hook) {
    after_each_ = std::move(hook);
}

std::string command_not_found_message(std::string_view name) {
    return fmt::format("command {} not found", name);
}

}  // namespace kithward_lib::dispatch
