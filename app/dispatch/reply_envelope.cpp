/*
 * Wraps a command's reply in the ok/value or ok/error envelope as text views plus one owner that
 * keeps their bytes alive, so a large body is not copied. A pieced ASCII reply keeps its pieces;
 * any other becomes one text, rewritten only when its ASCII size differs.
 */
#include "app/dispatch/reply_envelope.hpp"

#include <utility>

#include "app/dispatch/ascii_json.hpp"
#include "app/dispatch/reply_writer.hpp"

namespace kithward_lib::dispatch {

// Sums the sizes first so the text is allocated once.
std::string ReplyEnvelope::joined() const {
    std::size_t size = 0;
    for (std::string_view piece : pieces)
        size += piece.size();
    std::string out;
    out.reserve(size);
    for (std::string_view piece : pieces)
        out += piece;
    return out;
}

ReplyEnvelope envelope_reply(Reply reply) {
    constexpr std::string_view kResolved = R"({"ok":true,"value":)";
    constexpr std::string_view kRejected = R"({"ok":false,"error":)";
    constexpr std::string_view kTail = "}";
    const std::string_view head = reply.ok ? kResolved : kRejected;
    if (reply.pieces && !reply.ascii)
        reply.flatten();  // looked at and rewritten below, as one text
    if (reply.pieces) {
        ReplyEnvelope envelope;
        envelope.pieces.reserve(reply.pieces->pieces.size() + 2);
        envelope.pieces.push_back(head);
        envelope.pieces.insert(envelope.pieces.end(), reply.pieces->pieces.begin(),
                               reply.pieces->pieces.end());
        envelope.pieces.push_back(kTail);
        // The pieces' views stay valid only while this owner holds them.
        envelope.owner = std::move(reply.pieces);
        return envelope;
    }
    std::shared_ptr<const std::string> body = std::move(reply.kept);
    const std::string_view text = body ? std::string_view(*body) : std::string_view(reply.json);
    // A text already known as ASCII is not scanned; otherwise an equal measured size means nothing
    // needs rewriting.
    const std::size_t size = reply.ascii ? text.size() : ascii_size(text);
    if (size != text.size()) {
        std::string out;
        out.reserve(size);
        append_ascii(out, text);
        body = share_reply_text(std::move(out));
    } else if (!body) {
        // Moved into shared storage so the value's view outlives the reply.
        body = share_reply_text(std::move(reply.json));
    }
    const std::string_view value = *body;
    return ReplyEnvelope{{head, value, kTail}, std::move(body)};
}

}  // namespace kithward_lib::dispatch
