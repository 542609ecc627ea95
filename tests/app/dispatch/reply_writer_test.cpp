#include "app/dispatch/reply_writer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include "core/json/json.hpp"

namespace kithward_lib::dispatch {
namespace {

TEST(ReplyWriterTest, WritesCompactJsonInAscii) {
    ReplyWriter writer;
    writer.begin_object();
    writer.key("items");
    writer.begin_array();
    writer.begin_object();
    writer.key("id");
    writer.integer(std::numeric_limits<std::int64_t>::min());
    writer.key("名");
    writer.string("张\"三\"\n");
    writer.key("none");
    writer.null();
    writer.end_object();
    writer.begin_array();
    writer.end_array();
    writer.begin_object();
    writer.end_object();
    writer.boolean(false);
    writer.integer(std::numeric_limits<std::uint64_t>::max());
    writer.end_array();
    writer.key("n");
    writer.number(json::Number::from_text("1.50"));
    writer.key("tree");
    writer.value(json::parse(R"({"b":["é",{}],"a":true})").value());
    writer.key("last");
    writer.boolean(true);
    writer.end_object();
    EXPECT_EQ(std::move(writer).take(),
              R"({"items":[{"id":-9223372036854775808,"\u540d":"\u5f20\"\u4e09\"\n","none":null},)"
              R"([],{},false,18446744073709551615],"n":1.50,"tree":{"a":true,"b":["\u00e9",{}]},)"
              R"("last":true})");
}

TEST(ReplyWriterTest, AValueWrittenBeforeGoesInAsItIsAndSizeTellsWhereTheNextBegins) {
    ReplyWriter writer;
    writer.begin_object();
    writer.key("nodes");
    writer.begin_array();
    EXPECT_EQ(writer.size(), 10u);
    writer.written(R"({"a":"\u00e9"})");
    EXPECT_EQ(writer.size(), 24u);
    writer.written("[]");
    writer.integer(std::int64_t{7});
    writer.end_array();
    writer.key("one");
    writer.written("null");
    writer.end_object();
    EXPECT_EQ(std::move(writer).take(), R"({"nodes":[{"a":"\u00e9"},[],7],"one":null})");
}

TEST(ReplyWriterTest, ALargeReplyIsWrittenIntoTheBufferOfTheOneBefore) {
    // A reply that grows past the kept size, sent and let go, leaves its buffer for the
    // next large reply, which then never needs to grow.
    auto write_large = [] {
        ReplyWriter writer;
        writer.begin_array();
        for (int i = 0; i < 200'000; ++i) {
            writer.begin_object();
            writer.key("i");
            writer.integer(std::int64_t{i});
            writer.end_object();
        }
        writer.end_array();
        return std::move(writer).take();
    };
    std::string first = write_large();
    const std::size_t capacity = first.capacity();
    ASSERT_GE(capacity, std::size_t{1} << 20);
    const char* buffer = first.data();
    share_reply_text(std::move(first)).reset();

    const std::string second = write_large();
    EXPECT_EQ(second.data(), buffer);
    EXPECT_EQ(second.capacity(), capacity);
    EXPECT_TRUE(second.starts_with(R"([{"i":0},{"i":1},)"));
    EXPECT_TRUE(second.ends_with(R"({"i":199999}])"));

    // A reply that makes room for its known size first takes the kept buffer at once.
    share_reply_text(std::string(second)).reset();
    ReplyWriter sized;
    sized.reserve(capacity / 2);
    sized.written(second);
    const std::string third = std::move(sized).take();
    EXPECT_EQ(third, second);
    EXPECT_GE(third.capacity(), second.size());
}

TEST(ReplyWriterTest, ALargeTextMadeToMeasureStillFitsItsBufferOnceItHasGrownABit) {
    // A kept text written whole again asks for a little more than the last time; the buffer
    // the last one gave back must still hold it. (The buffers kept by earlier tests are
    // taken first, so that this one is the only one.)
    reply_buffer(std::size_t{1} << 20);
    reply_buffer(std::size_t{1} << 20);
    constexpr std::size_t kSize = std::size_t{3} << 20;
    std::string text = reply_buffer(kSize);
    const char* buffer = text.data();
    text.assign(kSize, 'x');
    share_reply_text(std::move(text)).reset();

    std::string grown = reply_buffer(kSize + 4096);
    EXPECT_EQ(grown.data(), buffer);
    EXPECT_GE(grown.capacity(), kSize + 4096);
    EXPECT_TRUE(grown.empty());
}

TEST(ReplyWriterTest, ALargeReplyMadeToMeasureStillFitsItsBufferOnceItHasGrownABit) {
    // The same answer again with a record more (an ego graph after a creation) is written
    // in the buffer the last one gave back, not in memory mapped afresh.
    release_kept_buffers();
    constexpr std::size_t kSize = std::size_t{3} << 20;
    auto write = [](std::size_t size) {
        ReplyWriter writer;
        writer.reserve(size);
        writer.written(std::string(size, '1'));
        return std::move(writer).take();
    };
    std::string first = write(kSize);
    const char* buffer = first.data();
    share_reply_text(std::move(first)).reset();
    const std::string grown = write(kSize + 4096);
    EXPECT_EQ(grown.data(), buffer);
    release_kept_buffers();
}

TEST(ReplyWriterTest, AKeptBufferFarLargerThanATextIsLeftForALargeOne) {
    // A text of a megabyte or two, held for long, must not take the buffer of a reply ten
    // times its size: it would keep it resident beside the one that large reply takes next.
    release_kept_buffers();
    constexpr std::size_t kLarge = std::size_t{24} << 20;
    std::string large = reply_buffer(kLarge);
    const char* large_buffer = large.data();
    share_reply_text(std::move(large)).reset();

    struct Case {
        std::size_t bytes;
        bool takes_kept;
    };
    for (const Case& c : {Case{std::size_t{1} << 20, false}, Case{std::size_t{8} << 20, false},
                          Case{std::size_t{13} << 20, true}, Case{kLarge, true}}) {
        SCOPED_TRACE(c.bytes);
        std::string text = reply_buffer(c.bytes);
        EXPECT_GE(text.capacity(), c.bytes);
        EXPECT_EQ(text.data() == large_buffer, c.takes_kept);
        if (text.data() == large_buffer)
            share_reply_text(std::move(text)).reset();
    }
    release_kept_buffers();
}

TEST(ReplyWriterTest, AKeptBufferTooSmallForALargeTextIsNotGrownToTwiceItsSize) {
    // An 18 MB answer's buffer taken for a 27 MB text and grown would become 36 MB, kept as
    // long as the largest replies; the text gets a buffer of its own size instead.
    constexpr std::size_t kKept = std::size_t{2} << 20;
    constexpr std::size_t kText = std::size_t{3} << 20;
    constexpr std::size_t kDoubled = 2 * kKept;
    const std::function<std::string()> makers[] = {
        [] { return reply_buffer(kText); },
        [] {
            ReplyWriter writer;
            writer.reserve(kText);
            return std::move(writer).take();
        },
    };
    for (std::size_t i = 0; i < std::size(makers); ++i) {
        SCOPED_TRACE(i);
        release_kept_buffers();
        share_reply_text(reply_buffer(kKept)).reset();
        ASSERT_GE(kept_buffers_capacity(), kKept);
        const std::string text = makers[i]();
        EXPECT_GE(text.capacity(), kText);
        EXPECT_LT(text.capacity(), kDoubled);
        EXPECT_EQ(kept_buffers_capacity(), 0u);
    }
    release_kept_buffers();
}

TEST(ReplyWriterTest, AKeptBufferNoReplyTookForAWhileIsFreed) {
    release_kept_buffers();
    share_reply_text(reply_buffer(std::size_t{2} << 20)).reset();
    const std::size_t kept = kept_buffers_capacity();
    ASSERT_GE(kept, std::size_t{2} << 20);

    release_kept_buffers_unused_for(std::chrono::hours(1));
    EXPECT_EQ(kept_buffers_capacity(), kept);

    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release_kept_buffers_unused_for(std::chrono::milliseconds(10));
    EXPECT_EQ(kept_buffers_capacity(), 0u);
}

}  // namespace
}  // namespace kithward_lib::dispatch
