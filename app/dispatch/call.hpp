// One call of the page: a command name, its arguments and the way back. Whatever carries
// the call (the loopback HTTP bridge, a web view's message handler) reads the page's
// envelope with CallEnvelope, builds a Call and hands it to the shell, which routes it to a
// glue of the Dispatcher (dispatcher.hpp); the call is
// answered exactly once through its responder, from whichever thread finishes it. A Call
// is moved, never shared.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/pieced_text.hpp"
#include "core/error/error.hpp"
#include "core/json/json.hpp"

namespace kithward_lib::dispatch {

namespace json = kithward_core::json;

// The arguments of a call, kept as the text they came in. Each argument is located once
// and read later by its own reader, so that a large argument is never copied into a value
// tree it does not need.
class CallArgs {
  public:
    // No arguments: an empty object.
    CallArgs() = default;

    // Takes `text` (for example a whole request body) and uses the JSON value in
    // [offset, offset + length) as the arguments. Fails when that slice is not one
    // well-formed JSON value (Validation, with the scanner's description). A value other
    // than an object is accepted but offers no key.
    static kithward_core::Result<CallArgs> from_text(std::string text, std::size_t offset,
                                                     std::size_t length);
    // The whole of `text` is the arguments value (white space around it allowed).
    static kithward_core::Result<CallArgs> from_text(std::string text);
    // Arguments found while scanning a larger text that was checked already: `members`
    // (offsets in `text`) when the arguments are an object, none when they are another
    // value.
    static CallArgs from_scanned(std::string text,
                                 std::optional<std::vector<json::Member>> members);
    // Arguments that are bytes, not JSON: no command can read an argument from them.
    static CallArgs raw_bytes(std::string bytes);

    // Whether the arguments are a JSON object (only then do they hold keys).
    bool is_object() const { return object_; }
    // The text of the value under `key`; with a repeated key, the last one's.
    std::optional<std::string_view> find(std::string_view key) const;

  private:
    std::string text_;
    bool object_ = true;
    std::vector<json::Member> members_;
};

// The answer to a call: resolved with a JSON value, or rejected with one (a command error
// object, or a JSON string for the shell's own refusals and the commands that fail with a
// text). `json` is the value's compact text, unless `kept` holds it.
struct Reply {
    bool ok = false;
    std::string json;
    // A text that is also kept elsewhere (an answer remembered between calls), shared
    // rather than copied; `json` is then empty.
    std::shared_ptr<const std::string> kept;
    // The text is in the page's ASCII form already (json::write_compact_ascii), so the
    // carriers send it as it is, without looking at it again.
    bool ascii = false;

    // A text kept elsewhere as pieces (pieced_text.hpp); `json` and `kept` are then empty.
    // A carrier that needs the text in one piece makes it one with flatten().
    std::shared_ptr<const PiecedText> pieces{};

    // The value's text, wherever it is held (flatten() a pieced text first).
    std::string_view text() const { return kept ? std::string_view(*kept) : json; }
    // Copies a pieced text into `json`.
    void flatten();

    static Reply resolve(const json::Value& value);
    static Reply reject(const json::Value& value);
    static Reply reject_message(std::string_view message);
    // The text of a ReplyWriter (reply_writer.hpp), in the ASCII form.
    static Reply resolve_written(std::string ascii_json);
    // `ascii` says whether the kept text is in the ASCII form.
    static Reply resolve_kept(std::shared_ptr<const std::string> json_text, bool ascii = false);
    static Reply resolve_pieces(std::shared_ptr<const PiecedText> pieces, bool ascii);
};

using Responder = std::function<void(Reply)>;

struct Call {
    std::string name;
    CallArgs args;
    Responder respond;

    void resolve(const json::Value& value) const { respond(Reply::resolve(value)); }
    void reject(const json::Value& value) const { respond(Reply::reject(value)); }
    void reject_message(std::string_view message) const { respond(Reply::reject_message(message)); }
};

// A call as the page sends it: one JSON object {"cmd": NAME, "args": VALUE}, to which a
// carrier may add members of its own (a web view's messages carry "id"). The text is
// checked and its members and the arguments' members are found in one pass; the text then
// becomes the storage of the arguments, so a large upload is never copied.
class CallEnvelope {
  public:
    // Fails (Validation) with the scanner's description when `text` is not exactly one
    // JSON object.
    static kithward_core::Result<CallEnvelope> read(std::string text);

    // The text of the member `key`; with a repeated key, the last one's.
    std::optional<std::string_view> member(std::string_view key) const;

    struct Command {
        std::string name;
        CallArgs args;
    };
    // The command's name (a JSON string under "cmd") and its arguments ("args", none
    // meaning an empty object). Takes the text over, so it is called once, last.
    // Fails (Validation) when "cmd" is missing or not a text.
    kithward_core::Result<Command> take_command() &&;

  private:
    std::string text_;
    std::vector<json::Member> members_;
    std::vector<json::Member> arg_members_;
};

}  // namespace kithward_lib::dispatch
