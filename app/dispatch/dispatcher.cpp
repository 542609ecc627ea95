#include "app/dispatch/dispatcher.hpp"

#include <utility>

#include <fmt/format.h>

namespace kithward_lib::dispatch {

Dispatcher::Dispatcher(std::size_t min_length, std::size_t max_length)
    : min_length_(min_length), by_length_(max_length + 1) {}

bool Dispatcher::add(std::string_view name, Glue glue) {
    if (name.size() < min_length_ || name.size() >= by_length_.size())
        return false;
    auto& rows = by_length_[name.size()];
    for (const Row& row : rows) {
        if (row.name == name)
            return false;
    }
    rows.push_back(Row{std::string(name), std::move(glue)});
    order_.emplace_back(name);
    return true;
}

bool Dispatcher::dispatch(Call& call, const CommandContext& context) const {
    const std::string_view name = call.name;
    if (name.size() < min_length_ || name.size() >= by_length_.size())
        return false;
    for (const Row& row : by_length_[name.size()]) {
        if (row.name == name) {
            row.glue(call, context);
            if (after_each_)
                after_each_(context);
            return true;
        }
    }
    return false;
}

std::vector<std::string_view> Dispatcher::names() const {
    return std::vector<std::string_view>(order_.begin(), order_.end());
}

void Dispatcher::set_after_each(std::function<void(const CommandContext& context)> hook) {
    after_each_ = std::move(hook);
}

std::string command_not_found_message(std::string_view name) {
    return fmt::format("command {} not found", name);
}

}  // namespace kithward_lib::dispatch
