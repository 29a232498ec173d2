#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "runtime/channel.hpp"
#include "runtime/oneshot.hpp"

namespace zz::runtime {
namespace {

using namespace std::chrono_literals;

Task<int> add(int a, int b) {
  co_await sleep_for(1ms);
  co_return a + b;
}

TEST(Runtime, SpawnAndJoin) {
  Runtime rt{2};
  auto r = block_on(rt, [&]() -> Task<int> {
    auto h = rt.spawn(add(2, 3));
    auto v = co_await h.join();
    co_return v.value_or(-1);
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 5);
}

TEST(Runtime, ChannelsCompile) {
  Runtime rt{2};
  auto [tx, rx] = unbounded<std::string>();
  auto [otx, orx] = oneshot<int>();
  std::thread t([tx = tx, otx = std::move(otx)]() mutable {
    tx.send("a");
    otx.send(7);
  });
  auto r = block_on(rt, [rx = std::move(rx), orx = std::move(orx)]() mutable -> Task<int> {
    auto s = co_await rx.recv();
    auto o = co_await orx.recv();
    co_return (s && *s == "a" && o) ? *o : -1;
  });
  t.join();
  EXPECT_EQ(r.value_or(-2), 7);
}

}  // namespace
}  // namespace zz::runtime
