/*
 * Tests the multi-sender, single-receiver channel returned by make_channel. The tests cover
 * ordered delivery through copied and moved senders, and draining queued values before
 * Disconnected is reported. They also check Empty while a sender lives, send failing once the
 * receiver is destroyed, and a blocking recv loop fed by four producer threads.
 */
#include "core/channel/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace kithward_core::channel {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, DeliversInOrderAndDrainsAfterTheLastSenderIsGone) {
    auto [sender, receiver] = make_channel<int>();
    {
        Sender<int> copy = sender;
        EXPECT_TRUE(sender.send(1));
        EXPECT_TRUE(copy.send(2));
        auto moved = std::move(sender);
        EXPECT_TRUE(moved.send(3));
    }
    EXPECT_EQ(receiver.recv(), 1);
    EXPECT_EQ(receiver.try_recv(), 2);
    EXPECT_EQ(receiver.recv_for(1ms), 3);
    // Queued values still come out first, and Disconnected appears only once the queue is drained
    // and no sender is left.
    EXPECT_EQ(receiver.recv(), std::unexpected(RecvError::Disconnected));
    EXPECT_EQ(receiver.try_recv(), std::unexpected(RecvError::Disconnected));
}

TEST(ChannelTest, EmptyWhileASenderLives) {
    auto [sender, receiver] = make_channel<int>();
    EXPECT_EQ(receiver.try_recv(), std::unexpected(RecvError::Empty));
    // The wait runs out and gives Empty rather than Disconnected, because the sender is still
    // alive.
    EXPECT_EQ(receiver.recv_for(5ms), std::unexpected(RecvError::Empty));
}

TEST(ChannelTest, SendFailsOnceTheReceiverIsGone) {
    auto [sender, receiver] = make_channel<int>();
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(1));
}

TEST(ChannelTest, BlockingReceiveWakesForValuesAndForDisconnection) {
    auto [sender, receiver] = make_channel<int>();
    std::vector<int> got;
    std::thread consumer([&receiver = receiver, &got] {
        while (auto value = receiver.recv()) {
            got.push_back(*value);
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        // Each producer owns its own copy of the sender, and mutable lets the lambda call send on
        // that copy; the copies die as the threads end.
        producers.emplace_back([s = sender, p]() mutable {
            for (int i = 0; i < 250; ++i) {
                s.send(p * 1000 + i);
            }
        });
    }
    for (auto& t : producers) {
        t.join();
    }
    { auto last = std::move(sender); }
    consumer.join();
    ASSERT_EQ(got.size(), 1000u);
    // Each producer's values keep their order.
    std::vector<int> next(4, 0);
    for (int v : got) {
        // v / 1000 selects the producer and v % 1000 gives its sequence number; for example, 2017
        // must arrive when next[2] is 17.
        EXPECT_EQ(v % 1000, next[v / 1000]++);
    }
}

}  // namespace
}  // namespace kithward_core::channel
