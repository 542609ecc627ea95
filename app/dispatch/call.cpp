/*
 * Locates a call's arguments and the members of its envelope in the JSON text they arrived in,
 * without building a value tree, and builds the replies that answer calls. CallArgs::from_text
 * checks one slice of a text and, for an object, records its members as offsets into the whole
 * text. CallEnvelope::read scans the envelope and the members of "args" in one pass, and
 * take_command then hands that same text to CallArgs::from_scanned, so the arguments keep the
 * offsets already found. Key lookups go through last_member. The Reply factories choose whether
 * json, kept or pieces holds the text, and whether it is in the ASCII form.
 */
#include "app/dispatch/call.hpp"

#include <utility>

namespace kithward_lib::dispatch {

using kithward_core::AppError;

namespace {

// The text of the value under `key` among scanned members; with a repeated key, the last
// one's, as the page's own JSON.parse would read it.
std::optional<std::string_view> last_member(std::string_view text,
                                            const std::vector<json::Member>& members,
                                            std::string_view key) {
    // Walking from the back makes the last of repeated keys win: for {"a":1,"a":2}, key "a" yields
    // the text 2.
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (it->key == key)
            return text.substr(it->offset, it->length);
    }
    return std::nullopt;
}

}  // namespace

kithward_core::Result<CallArgs> CallArgs::from_text(std::string text, std::size_t offset,
                                                    std::size_t length) {
    CallArgs args;
    // string_view::substr throws std::out_of_range when offset exceeds the text's size, and it
    // shortens a length that runs past the end.
    const std::string_view slice = std::string_view(text).substr(offset, length);
    // Only the first non-white-space byte decides how the slice is read: '{' leads to the member
    // scan, and anything else, including a blank slice, goes to lazy_value.
    const std::size_t start = json::skip_white_space(slice, 0);
    if (start < slice.size() && slice[start] == '{') {
        // One pass both checks the object and finds its members.
        auto members = json::lazy_members(slice);
        if (!members)
            return std::unexpected(AppError::validation(members.error().to_string()));
        // The scanner counts offsets from the start of the slice; adding `offset` makes them index
        // text_, which find() slices. A member at 5 in a slice that starts at 10 is stored at 15.
        for (json::Member& member : *members)
            member.offset += offset;
        args.members_ = std::move(*members);
    } else {
        auto span = json::lazy_value(slice);
        if (!span)
            return std::unexpected(AppError::validation(span.error().to_string()));
        // members_ stays empty, so find() matches no key.
        args.object_ = false;
    }
    // Members are held as offsets, not views, so they stay valid after the text moves.
    args.text_ = std::move(text);
    return args;
}

kithward_core::Result<CallArgs> CallArgs::from_text(std::string text) {
    const std::size_t size = text.size();
    return from_text(std::move(text), 0, size);
}

CallArgs CallArgs::from_scanned(std::string text,
                                std::optional<std::vector<json::Member>> members) {
    CallArgs args;
    args.text_ = std::move(text);
    // A missing member list means the arguments are some value other than an object.
    args.object_ = members.has_value();
    if (members)
        args.members_ = std::move(*members);
    return args;
}

CallArgs CallArgs::raw_bytes(std::string bytes) {
    CallArgs args;
    args.text_ = std::move(bytes);
    args.object_ = false;
    return args;
}

std::optional<std::string_view> CallArgs::find(std::string_view key) const {
    return last_member(text_, members_, key);
}

kithward_core::Result<CallEnvelope> CallEnvelope::read(std::string text) {
    CallEnvelope envelope;
    auto members = json::lazy_members(text, "args", envelope.arg_members_);
    if (!members)
        return std::unexpected(AppError::validation(members.error().to_string()));
    envelope.members_ = std::move(*members);
    envelope.text_ = std::move(text);
    return envelope;
}

std::optional<std::string_view> CallEnvelope::member(std::string_view key) const {
    return last_member(text_, members_, key);
}

// The call is on an rvalue because text_ and arg_members_ are moved out, which leaves the envelope
// unusable afterwards.
kithward_core::Result<CallEnvelope::Command> CallEnvelope::take_command() && {
    const std::optional<std::string_view> cmd = member("cmd");
    if (!cmd)
        return std::unexpected(AppError::validation("the call names no command (\"cmd\")"));
    // The member's text is raw JSON with its quotes, so it is parsed to get the name. For example,
    // "save" in quotes gives the name save.
    auto name = json::parse(*cmd);
    if (!name || !name->is_string())
        return std::unexpected(AppError::validation("\"cmd\" is not a text"));
    // When "args" is absent, the arguments are CallArgs(), an empty object.
    Command command{name->if_string()->str(), CallArgs()};
    if (const std::optional<std::string_view> args = member("args")) {
        // Only an object's members were collected; another value offers no key.
        const bool is_object = args->front() == '{';
        command.args = CallArgs::from_scanned(
            std::move(text_), is_object ? std::optional(std::move(arg_members_)) : std::nullopt);
    }
    return command;
}

Reply Reply::resolve(const json::Value& value) {
    // The fields are ok, json, kept, ascii and pieces, in that order.
    return Reply{true, json::to_string(value), nullptr, false, nullptr};
}

Reply Reply::resolve_written(std::string ascii_json) {
    return Reply{true, std::move(ascii_json), nullptr, true, nullptr};
}

Reply Reply::resolve_kept(std::shared_ptr<const std::string> json_text, bool ascii) {
    return Reply{true, {}, std::move(json_text), ascii, nullptr};
}

Reply Reply::resolve_pieces(std::shared_ptr<const PiecedText> pieces, bool ascii) {
    return Reply{true, {}, nullptr, ascii, std::move(pieces)};
}

void Reply::flatten() {
    // Nothing happens unless the text is pieced. Afterwards pieces is null and text() reads json.
    if (!pieces)
        return;
    json = pieces->flat();
    pieces.reset();
}

Reply Reply::reject(const json::Value& value) {
    return Reply{false, json::to_string(value), nullptr, false, nullptr};
}

Reply Reply::reject_message(std::string_view message) {
    std::string text;
    // The message becomes a JSON string, so the page receives the rejection as a bare string.
    json::write_string(text, message);
    return Reply{false, std::move(text), nullptr, false, nullptr};
}

}  // namespace kithward_lib::dispatch
