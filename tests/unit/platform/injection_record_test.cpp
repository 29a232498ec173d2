// The injection record a key listener consults, and the clipboard ownership bookkeeping the backends share.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/clipboard_ownership.hpp"
#include "platform/fake/fake_key_injector.hpp"
#include "platform/key_injector.hpp"

namespace zz::platform {
namespace {

using namespace std::chrono_literals;
using Clock = InjectionRecord::Clock;

InjectedKey key(std::uint32_t code, bool down, Clock::time_point at, InjectionTag tag = kNoTag) {
  return {.keycode = code, .vk = 0, .down = down, .tag = tag, .at = at};
}

TEST(InjectionRecord, MatchesOwnEventsOnceInOrderAndKeepsOtherKeys) {
  InjectionRecord r;
  const auto t0 = Clock::now();
  r.note(key(37, true, t0, 1));
  r.note(key(55, true, t0, 2));
  r.note(key(55, false, t0, 3));
  r.note(key(37, false, t0, 4));
  // The V press arrives first (another connection's order); the Control press entry stays.
  auto v = r.take_match(55, true, t0 + 1ms);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->tag, 2u);
  EXPECT_FALSE(r.take_match(55, true, t0 + 1ms)) << "each entry answers one event";
  EXPECT_FALSE(r.take_match(66, true, t0 + 1ms)) << "a key we never sent is someone else's";
  auto c = r.take_match(37, true, t0 + 2ms);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->tag, 1u);
  EXPECT_EQ(r.entries().size(), 2u);
}

TEST(InjectionRecord, StaleEntriesExpireAndCapacityIsBounded) {
  InjectionRecord r;
  const auto t0 = Clock::now();
  r.note(key(66, true, t0));
  EXPECT_FALSE(r.take_match(66, true, t0 + InjectionRecord::kKeep + 1ms));
  for (std::size_t i = 0; i < InjectionRecord::kCapacity + 10; ++i)
    r.note(key(static_cast<std::uint32_t>(i), true, t0));
  EXPECT_EQ(r.entries().size(), InjectionRecord::kCapacity);
  EXPECT_FALSE(r.take_match(0, true, t0)) << "the oldest went first";
}

TEST(FakeKeyInjector, NotesEveryEventAndReleasesHeldKeysAtClose) {
  fake::FakeKeyInjector inj;
  {
    auto s = inj.open();
    ASSERT_TRUE(s);
    (void)(*s)->press(vk::kLControl, 7);
    (void)(*s)->click(vk::kV, 7);
  }
  EXPECT_EQ(inj.log()->names(), (std::vector<std::string>{"keys.open", "key.down 0xa2", "key.down 0x56",
                                                          "key.up 0x56", "key.up 0xa2", "keys.close"}));
  const auto e = inj.record().entries();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].tag, 7u);
  EXPECT_EQ(e[3].vk, vk::kLControl);
  EXPECT_FALSE(e[3].down);
}

TEST(ClipboardOwnership, HoldsOnlyTheLatestWriteAndCountsFetches) {
  ClipboardOwnership o;
  const auto a = o.next_id();
  o.owned(a);
  EXPECT_TRUE(o.holds(a));
  const auto b = o.next_id();
  o.lost(a);
  o.owned(b);
  EXPECT_FALSE(o.holds(a));
  EXPECT_TRUE(o.holds(b));
  EXPECT_FALSE(o.holds(0));
  o.lost(a);  // a late notice about an older write changes nothing
  EXPECT_TRUE(o.holds(b));

  EXPECT_FALSE(o.wait_fetch(b, 0, 1ms));
  std::thread t([&] {
    std::this_thread::sleep_for(5ms);
    o.fetched(b);
  });
  EXPECT_TRUE(o.wait_fetch(b, 0, 5s));
  t.join();
  EXPECT_EQ(o.fetch_count(b), 1u);
  EXPECT_EQ(o.fetch_count(a), 0u);
  o.lost(b);
  EXPECT_FALSE(o.holds(b));
}

}  // namespace
}  // namespace zz::platform
