#include "app/dispatch/reply_writer.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace kithward_lib::dispatch {

namespace {

// Only buffers at least this large are kept: the allocator serves smaller ones from memory
// it holds anyway, while a large one is mapped afresh, page by page, each time.
constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;
// Buffers kept at once. One serves the commands, which run one after another: a large reply
// written after the last one went out, or a kept graph's text written again while the one
// before it is let go. A second one (a large reply written while the previous one still
// goes out) stayed resident as long as the largest replies, 28 MB on a large workspace,
// for a case the page seldom makes.
constexpr std::size_t kKeptBuffers = 1;
// The most room to spare a large buffer made to measure gets.
constexpr std::size_t kRoomToSpare = std::size_t{1} << 20;

// A large buffer's size made to measure for `bytes`: an eighth more, at most kRoomToSpare.
std::size_t with_room_to_spare(std::size_t bytes) {
    return bytes + std::min(bytes / 8, kRoomToSpare);
}

class KeptBuffers {
  public:
    using Clock = std::chrono::steady_clock;

    // The largest one, if it holds at most `most` bytes.
    std::string take(std::size_t most = std::numeric_limits<std::size_t>::max()) {
        std::lock_guard lock(mutex_);
        if (buffers_.empty())
            return {};
        auto largest = buffers_.begin();
        for (auto it = buffers_.begin(); it != buffers_.end(); ++it) {
            if (it->buffer.capacity() > largest->buffer.capacity())
                largest = it;
        }
        if (largest->buffer.capacity() > most)
            return {};
        std::string buffer = std::move(largest->buffer);
        buffers_.erase(largest);
        return buffer;
    }
    void give_back(std::string buffer) {
        if (buffer.capacity() < kKeptCapacity)
            return;
        buffer.clear();
        const Clock::time_point now = Clock::now();
        std::string dropped;  // freed outside the lock
        std::lock_guard lock(mutex_);
        if (buffers_.size() < kKeptBuffers) {
            buffers_.push_back(Kept{std::move(buffer), now});
            return;
        }
        // The smallest one makes way for a larger one.
        auto smallest = buffers_.begin();
        for (auto it = buffers_.begin(); it != buffers_.end(); ++it) {
            if (it->buffer.capacity() < smallest->buffer.capacity())
                smallest = it;
        }
        if (smallest->buffer.capacity() < buffer.capacity()) {
            dropped = std::move(smallest->buffer);
            *smallest = Kept{std::move(buffer), now};
        }
    }

    // Every buffer kept at least `unused` since it was given back, freed outside the lock.
    void release(Clock::duration unused) {
        std::vector<Kept> released;
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(mutex_);
        if (buffers_.empty())
            return;
        std::erase_if(buffers_, [&](Kept& kept) {
            if (now - kept.since < unused)
                return false;
            released.push_back(std::move(kept));
            return true;
        });
    }

    std::size_t capacity() {
        std::lock_guard lock(mutex_);
        std::size_t bytes = 0;
        for (const Kept& kept : buffers_)
            bytes += kept.buffer.capacity();
        return bytes;
    }

  private:
    struct Kept {
        std::string buffer;
        Clock::time_point since;
    };
    std::mutex mutex_;
    std::vector<Kept> buffers_;
};

KeptBuffers& kept_buffers() {
    static KeptBuffers* buffers = new KeptBuffers();  // lives on past exit's destructors
    return *buffers;
}

}  // namespace

ReplyWriter::ReplyWriter() = default;

void ReplyWriter::grown() {
    kept_ = true;
    std::string buffer = kept_buffers().take();
    if (buffer.capacity() > out_.capacity()) {
        buffer.append(out_);
        std::swap(out_, buffer);
    }
    kept_buffers().give_back(std::move(buffer));
}

void ReplyWriter::null() {
    separate();
    out_.append("null");
    comma_ = true;
}

void ReplyWriter::boolean(bool value) {
    separate();
    out_.append(value ? "true" : "false");
    comma_ = true;
}

void ReplyWriter::integer(std::int64_t value) {
    separate();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
    comma_ = true;
}

void ReplyWriter::integer(std::uint64_t value) {
    separate();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
    comma_ = true;
}

void ReplyWriter::number(const json::Number& value) {
    separate();
    out_.append(value.text());
    comma_ = true;
}

void ReplyWriter::string(std::string_view text) {
    separate();
    json::write_ascii_string(out_, text);
    comma_ = true;
}

void ReplyWriter::key(std::string_view name) {
    separate();
    json::write_ascii_string(out_, name);
    out_.push_back(':');
}

void ReplyWriter::begin_object() {
    separate();
    out_.push_back('{');
}

void ReplyWriter::end_object() {
    out_.push_back('}');
    comma_ = true;
    if (!kept_ && out_.capacity() >= kKeptCapacity)
        grown();
}

void ReplyWriter::begin_array() {
    separate();
    out_.push_back('[');
}

void ReplyWriter::end_array() {
    out_.push_back(']');
    comma_ = true;
    if (!kept_ && out_.capacity() >= kKeptCapacity)
        grown();
}

void ReplyWriter::value(const json::Value& value) {
    separate();
    json::write_compact_ascii(out_, value);
    comma_ = true;
}

void ReplyWriter::written(std::string_view json) {
    separate();
    out_.append(json);
    comma_ = true;
}

void ReplyWriter::reserve(std::size_t bytes) {
    const std::size_t wanted = out_.size() + bytes;
    if (!kept_ && wanted >= kKeptCapacity)
        grown();
    if (wanted <= out_.capacity())
        return;
    if (wanted < kKeptCapacity) {
        out_.reserve(wanted);
        return;
    }
    // Made to measure: growing a string doubles it at least, and a kept buffer a little too
    // small for an 18 MB answer would become a 34 MB one, kept as long as the largest replies.
    // With some room to spare, as reply_buffer gives: the same answer grown by a record (an
    // ego graph after a creation) then fits in this buffer when it comes back, instead of
    // in memory mapped afresh and faulted in page by page after every creation.
    std::string buffer;
    buffer.reserve(with_room_to_spare(wanted));
    buffer.append(out_);
    std::swap(out_, buffer);
}

std::string ReplyWriter::take() && {
    return std::move(out_);
}

std::string reply_buffer(std::size_t bytes) {
    // A kept buffer far larger than the text is left for a reply of its size: a text held
    // for long (the overview's, a megabyte on a large workspace) would otherwise keep the
    // whole graph's buffer resident for as long, beside the one the graph takes next.
    std::string buffer = bytes >= kKeptCapacity
                             ? kept_buffers().take(bytes + std::max(bytes, kRoomToSpare))
                             : std::string();
    if (buffer.capacity() >= bytes)
        return buffer;
    // A kept buffer too small is let go rather than grown, which would double it.
    // A large buffer made to measure gets some room to spare: a kept text written whole again
    // once it has grown by a few items then fits in it when it comes back, instead of in
    // memory mapped afresh and faulted in page by page (18 ms for the overview of a large
    // workspace, against 1 ms in a buffer used before).
    std::string made;
    made.reserve(bytes >= kKeptCapacity ? with_room_to_spare(bytes) : bytes);
    return made;
}

std::shared_ptr<const std::string> share_reply_text(std::string text) {
    return std::shared_ptr<const std::string>(
        new std::string(std::move(text)), [](const std::string* shared) {
            std::string buffer = std::move(*const_cast<std::string*>(shared));
            delete shared;
            kept_buffers().give_back(std::move(buffer));
        });
}

void release_kept_buffers() {
    kept_buffers().release(std::chrono::steady_clock::duration::zero());
}

void release_kept_buffers_unused_for(std::chrono::milliseconds unused) {
    kept_buffers().release(unused);
}

std::size_t kept_buffers_capacity() {
    return kept_buffers().capacity();
}

std::shared_ptr<const std::string> share_held_text(std::string text) {
    // A buffer at most half as large again is kept as it is: a text written whole again in
    // one (the kept graph's, after many writes) would cost a copy and pages mapped afresh.
    if (text.capacity() - text.size() > std::max(kRoomToSpare, text.size() / 2))
        text = std::string(text);
    return share_reply_text(std::move(text));
}

}  // namespace kithward_lib::dispatch
