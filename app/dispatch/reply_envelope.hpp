// The envelope the page reads every answer in, {"ok":true,"value":V} or
// {"ok":false,"error":E}, written in ASCII (ascii_json.hpp): the page's script engine then
// holds a large answer as one-byte text and skips decoding it. Both carriers (the HTTP
// bridge and the window's waiting answers) send exactly these bytes.
// Threading: pure functions, any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.hpp"

namespace kithward_lib::dispatch {

struct ReplyEnvelope {
    // The envelope is these, one after the other; they lie in `owner` or are constants.
    std::vector<std::string_view> pieces;
    std::shared_ptr<const void> owner;

    // The pieces copied into one text.
    std::string joined() const;
};

// Takes the reply's text over: a text in the ASCII form already stays where it is held,
// unread; any other is looked at, and rewritten once when it is not ASCII.
ReplyEnvelope envelope_reply(Reply reply);

}  // namespace kithward_lib::dispatch
