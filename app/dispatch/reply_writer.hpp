// A reply's JSON text written straight into the buffer that carries it to the page, compact
// and in the page's ASCII form (core/json/json.hpp): a command appends keys and values as it
// walks its records, so a large answer never exists as a tree of JSON values, nor as a
// second text rewritten in ASCII. Once a reply grows large, the writer moves on to a buffer
// that an earlier large reply gave back when it had gone out (share_reply_text), so a large
// answer is written into memory that is mapped already, without growing it step by step.
// At most one such buffer is kept, as large as the largest replies were, until
// release_kept_buffers lets it go or it has waited too long (release_kept_buffers_unused_for).
// The caller writes exactly one value: a key only directly inside an object, each key
// followed by its value. The writer checks none of this.
// Threading: a writer belongs to one thread; the kept buffers may be taken and given back
// from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace kithward_lib::dispatch {

namespace json = kithward_core::json;

class ReplyWriter {
  public:
    ReplyWriter();
    ReplyWriter(const ReplyWriter&) = delete;
    ReplyWriter& operator=(const ReplyWriter&) = delete;

    void null();
    void boolean(bool value);
    void integer(std::int64_t value);
    void integer(std::uint64_t value);
    void number(const json::Number& value);
    void string(std::string_view text);
    // A member's key inside an object; its value is written next.
    void key(std::string_view name);
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // A whole value, as json::write_compact_ascii writes it.
    void value(const json::Value& value);
    // A whole value that a ReplyWriter wrote before, put in as it is.
    void written(std::string_view json);
    // Makes room for `bytes` more, in a kept buffer when the reply will be large: a reply
    // whose size is known is then written without growing.
    void reserve(std::size_t bytes);
    // How much is written so far: where the next value (or its comma) begins.
    std::size_t size() const { return out_.size(); }

    // The text written, all of it ASCII; the writer is spent.
    std::string take() &&;

  private:
    // The comma between two members or elements.
    void separate() {
        if (comma_)
            out_.push_back(',');
        comma_ = false;
    }

    // Moves what is written into a kept buffer when one is larger; looked at only once.
    void grown();

    std::string out_;
    bool comma_ = false;
    bool kept_ = false;
};

// An empty buffer with room for `bytes`: for a large reply, one that an earlier large reply
// gave back, when there is one no more than twice as large (or a megabyte larger).
std::string reply_buffer(std::size_t bytes);

// Shares a reply's text with whatever sends it; once the last owner lets it go, a large
// buffer is kept for the next ReplyWriter instead of being unmapped.
std::shared_ptr<const std::string> share_reply_text(std::string text);

// The same for a text held for long (a kept graph's records), at its own size: a large text
// is written in a buffer that an earlier reply gave back, with room to spare up to the largest
// reply, and that room would stay resident as long as the text is held. Where the room is
// larger than half the text, the text is copied out and the buffer freed.
std::shared_ptr<const std::string> share_held_text(std::string text);

// Frees the buffer kept for the next large reply: when the commands have gone quiet, the
// memory of a large reply is worth more to the system than the page faults it saves.
void release_kept_buffers();

// Frees a kept buffer that no large reply has taken for `unused` since it was given back.
// The large replies the page asks for come in bursts, a view's reads a few milliseconds
// apart; a long spell of small calls (writes one after another) never lets the commands go
// quiet, and would keep a buffer resident throughout for a reply that does not come.
void release_kept_buffers_unused_for(std::chrono::milliseconds unused);

// The bytes kept for the next large reply.
std::size_t kept_buffers_capacity();

}  // namespace kithward_lib::dispatch
