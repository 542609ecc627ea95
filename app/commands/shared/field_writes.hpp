// Writing a record's members into an entity mutation (set_fields, the other road of
// doc_to), with the write rules that say what a sent or unsent member becomes, and the
// stamps of a creation and a change. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/commands/shared/documents.hpp"
#include "app/commands/shared/results.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands::common {

// What a write of a record's members (set_fields) does with an optional member that holds
// none.
enum class Unsent : std::uint8_t {
    Kept,     // nothing is written: the stored field stays (a creation leaves it out)
    Removed,  // the stored field is removed
    Null,     // the field is written as null
};

// What a write rule (below) makes of a sent member: the value to write, or what the write
// does instead, as it would with an unsent member.
using Written = std::variant<Unsent, json::Value>;

namespace detail {
// The member as reply_json builds it: how a member without a rule is written.
inline constexpr auto as_sent = [](const auto& value) -> Written { return reply_json(value); };
inline constexpr auto left_out = [](const auto&) -> Written { return Unsent::Kept; };

// Whether two member pointers (of a record or of one of its bases) name the same member.
template <typename A, typename B>
constexpr bool same_member(A a, B b) {
    if constexpr (std::is_same_v<A, B>)
        return a == b;
    else
        return false;
}
}  // namespace detail

// A rule of set_fields for the members it names by their pointers: `write` makes each sent
// value (an optional's value) into a Written, and an unsent optional member leaves what
// `unsent` says (the call's own Unsent where none). A rule may name a link or a reference,
// which it then writes as it resolves the number.
template <typename Write, typename... Members>
struct MemberRule {
    Write write;
    std::optional<Unsent> unsent;
    std::tuple<Members...> members;

    template <typename Described>
    static constexpr bool may_name = (std::is_same_v<decltype(Described::member), Members> || ...);
    template <typename Described>
    constexpr bool names(const Described& described) const {
        return std::apply(
            [&](auto... member) { return (detail::same_member(member, described.member) || ...); },
            members);
    }
};

// The same for every member of type M (an optional text, say) that no earlier rule names.
template <typename M, typename Write>
struct TypeRule {
    Write write;
    std::optional<Unsent> unsent;

    template <typename Described>
    static constexpr bool may_name = std::is_same_v<typename Described::Member, M>;
    template <typename Described>
    constexpr bool names(const Described&) const {
        return true;
    }
};

// The members written by `write`.
template <typename Write, typename... Members>
constexpr MemberRule<Write, Members...> written_by(Write write, Members... members) {
    return {write, std::nullopt, {members...}};
}
// Every member of type M written by `write`.
template <typename M, typename Write>
constexpr TypeRule<M, Write> every_written_by(Write write) {
    return {write, std::nullopt};
}
// The members written as sent, an unsent one leaving `unsent` instead of the call's.
template <typename... Members>
constexpr auto unsent_leaves(Unsent unsent, Members... members) {
    return MemberRule<decltype(detail::as_sent), Members...>{detail::as_sent, unsent, {members...}};
}
// The members the command writes itself, or that are no field of the document.
template <typename... Members>
constexpr auto left_to_command(Members... members) {
    return MemberRule<decltype(detail::left_out), Members...>{
        detail::left_out, Unsent::Kept, {members...}};
}

// Write rules over texts and numbers.
// A text trimmed of white space; a blank one leaves `blank`.
struct Trimmed {
    Unsent blank;
    Written operator()(const std::string& text) const;
};
// A text as sent; the empty one keeps the stored value.
Written unless_empty(const std::string& text);
// A number bounded to low..high.
struct Bounded {
    std::int64_t low;
    std::int64_t high;
    Written operator()(std::int64_t value) const;
};

// The other road of doc_to: the members that `list` describes (a record's fields, or a run
// of them) written into `mutation`, each under its document key. The first of `rules` that
// names a member writes it; any other member is written as reply_json builds it. A member
// that is no optional is always written; an optional one when it holds a value, otherwise
// as `unsent` says, and a JSON value that is null (doc_to's absent field) likewise. A link
// or a reference names another entity by its number and is left to the command (set_link)
// or a rule, which resolves it against its scan; a derived member is not the document's,
// nor is the entity's own id or number, which the envelope holds. The mutation's fields
// are keyed, so the order of the list does not matter.
template <typename R, typename List, typename... Rules>
void set_fields(core_ws::EntityMutation& mutation, const R& record, const List& list, Unsent unsent,
                const Rules&... rules) {
    auto set_one = [&](const auto& described) {
        using Described = std::remove_cvref_t<decltype(described)>;
        using M = typename Described::Member;
        const std::string_view key = described.document_key();
        if (key == "id" || described.stored == Stored::EntityId)
            return;
        const M& member = record.*described.member;
        auto apply = [&](const Written& written) {
            if (const json::Value* value = std::get_if<json::Value>(&written))
                mutation.set_field(key, *value);
            else if (std::get<Unsent>(written) == Unsent::Removed)
                mutation.remove_field(key);
            else if (std::get<Unsent>(written) == Unsent::Null)
                mutation.set_field(key, json::Value());
        };
        auto write_with = [&](const auto& write, Unsent when_unsent) {
            if constexpr (dispatch::detail::IsOptional<M>::value) {
                if (member)
                    apply(write(*member));
                else
                    apply(when_unsent);
            } else if constexpr (std::is_same_v<M, json::Value>) {
                if (!member.is_null())
                    apply(write(member));
                else
                    apply(when_unsent);
            } else {
                apply(write(member));
            }
        };
        bool ruled = false;
        [[maybe_unused]] auto try_rule = [&](const auto& rule) {
            if constexpr (std::remove_cvref_t<decltype(rule)>::template may_name<Described>) {
                if (!ruled && rule.names(described)) {
                    ruled = true;
                    write_with(rule.write, rule.unsent.value_or(unsent));
                }
            }
        };
        (try_rule(rules), ...);
        if (ruled || described.stored == Stored::Link || described.stored == Stored::Reference ||
            described.stored == Stored::Derived)
            return;
        write_with(detail::as_sent, unsent);
    };
    std::apply([&](const auto&... described) { (set_one(described), ...); },
               dispatch::detail::field_list(list));
}

namespace detail {
template <typename R>
inline constexpr auto kFieldList =
    dispatch::detail::field_list(record_fields(std::type_identity<R>{}));

template <typename R, std::size_t I, auto... Members>
constexpr auto field_if_listed() {
    constexpr const auto& described = std::get<I>(kFieldList<R>);
    if constexpr ((same_member(Members, described.member) || ...))
        return std::tuple(described);
    else
        return std::tuple<>();
}

template <typename R, auto... Members, std::size_t... I>
constexpr auto fields_of(std::index_sequence<I...>) {
    return std::tuple_cat(field_if_listed<R, I, Members...>()...);
}
}  // namespace detail

// The fields of R's description that hold `Members`, in the description's order: a write of
// some of a record's members names the members, and each key stays where R describes it.
template <typename R, auto... Members>
constexpr auto fields_of() {
    constexpr auto kList = detail::fields_of<R, Members...>(
        std::make_index_sequence<std::tuple_size_v<decltype(detail::kFieldList<R>)>>{});
    static_assert(std::tuple_size_v<decltype(kList)> == sizeof...(Members),
                  "each member is described once in the record's fields");
    return kList;
}

// Writes the UUID of `target` as the link or reference that R's `Member` holds: the record
// holds the entity's number, the document its UUID, under the key R's description gives.
template <typename R, auto Member>
void set_link(core_ws::EntityMutation& mutation, const core_ws::EntityDocument& target) {
    constexpr auto kField = std::get<0>(fields_of<R, Member>());
    static_assert(kField.stored == Stored::Link || kField.stored == Stored::Reference);
    mutation.set_field(kField.document_key(), target.envelope.id.to_string());
}

// The same over the whole of the record's description.
template <DescribedRecord R, typename... Rules>
void set_fields(core_ws::EntityMutation& mutation, const R& record, Unsent unsent,
                const Rules&... rules) {
    set_fields(mutation, record, record_fields(std::type_identity<R>{}), unsent, rules...);
}

// A creation made at `now`: its "created_at" and "updated_at" (stamp_fields) both the time
// in the "+00:00" form.
void stamp_created(core_ws::EntityMutation& mutation, kithward_core::time::Timestamp now);
// A change made at `now`: its "updated_at" alone; "created_at" stays as stored.
void stamp_updated(core_ws::EntityMutation& mutation, kithward_core::time::Timestamp now);

}  // namespace kithward_lib::commands::common
