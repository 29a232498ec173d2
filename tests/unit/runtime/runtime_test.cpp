#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/oneshot.hpp"

namespace zz::runtime {
namespace {

using namespace std::chrono_literals;

// Generous bound for "this should have happened by now"; never a speed requirement.
constexpr auto kLong = 10s;

Task<int> add_later(int a, int b) {
  co_await sleep_for(1ms);
  co_return a + b;
}

// Sets a flag when destroyed: tells that a dropped task's frame was really freed.
struct DropFlag {
  std::shared_ptr<std::atomic<bool>> flag;
  ~DropFlag() {
    if (flag) flag->store(true);
  }
};

TEST(Runtime, SpawnedTasksGiveTheirValues) {
  Runtime rt{2};
  auto r = block_on(rt, [&]() -> Task<int> {
    auto a = rt.spawn(add_later(2, 3));
    auto b = rt.spawn(add_later(10, 20));
    auto ra = co_await a.join();
    auto rb = co_await b.join();
    co_return ra.value_or(-100) + rb.value_or(-100);
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 35);

  std::atomic<bool> ran{false};
  auto v = rt.spawn([&]() -> Task<void> {
    co_await sleep_for(1ms);
    ran = true;
  });
  EXPECT_TRUE(v.wait_blocking(kLong).has_value());
  EXPECT_TRUE(ran);
  EXPECT_TRUE(v.is_finished());
  // The result is handed over once; a second join answers at once instead of waiting forever.
  auto again = v.wait_blocking(kLong);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), JoinError::Failed);
}

TEST(Runtime, SpawnFromManyThreads) {
  Runtime rt{2};
  std::vector<std::thread> threads;
  std::atomic<int> sum{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&rt, &sum, i] {
      for (int k = 0; k < 50; ++k) {
        auto h = rt.spawn(add_later(i, k));
        auto r = h.wait_blocking(kLong);
        if (r) sum += *r;
      }
    });
  }
  for (auto& t : threads) t.join();
  int expected = 0;
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 50; ++k) expected += i + k;
  EXPECT_EQ(sum.load(), expected);
}

TEST(Runtime, ATaskThatThrowsEndsAsFailed) {
  Runtime rt{1};
  auto h = rt.spawn([]() -> Task<int> {
    co_await sleep_for(1ms);
    throw std::runtime_error("boom");
  });
  auto r = h.wait_blocking(kLong);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), JoinError::Failed);
}

TEST(Runtime, JoinForTimesOutAndTheTaskRunsOn) {
  Runtime rt{2};
  auto [tx, rx] = oneshot<int>();
  auto slow = rt.spawn([rx = std::move(rx)]() mutable -> Task<int> {
    auto v = co_await rx.recv();
    co_return v.value_or(-1) * 2;
  });
  auto first =
      block_on(rt, [&]() -> Task<Result<int, JoinError>> { co_return co_await slow.join_for(20ms); });
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->has_value());
  EXPECT_EQ(first->error(), JoinError::TimedOut);
  EXPECT_FALSE(slow.is_finished());

  auto blocking = slow.wait_blocking(10ms);
  ASSERT_FALSE(blocking.has_value());
  EXPECT_EQ(blocking.error(), JoinError::TimedOut);

  tx.send(21);  // the task is still alive and takes the value
  auto second =
      block_on(rt, [&]() -> Task<Result<int, JoinError>> { co_return co_await slow.join_for(kLong); });
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ(**second, 42);
}

TEST(Runtime, DroppingTheHandleLeavesTheTaskRunning) {
  Runtime rt{2};
  auto [gate_tx, gate_rx] = oneshot<int>();
  auto [done_tx, done_rx] = oneshot<int>();
  {
    auto h = rt.spawn([gate = std::move(gate_rx), done = std::move(done_tx)]() mutable -> Task<void> {
      auto v = co_await gate.recv();
      done.send(v.value_or(-1) + 1);
    });
  }  // handle dropped here, while the task waits
  gate_tx.send(41);
  auto r = done_rx.recv_blocking_for(kLong);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);
}

// Abort ends the task at whatever it is waiting on, and its frame is freed.
TEST(Runtime, AbortDropsTheTaskAtItsWait) {
  Runtime rt{2};
  struct Case {
    const char* name;
    std::function<Task<void>(std::shared_ptr<std::atomic<bool>>, std::shared_ptr<std::atomic<bool>>)> body;
  };
  // Keep the channels' other ends alive so nothing but the abort can end the waits.
  auto [qtx, qrx] = unbounded<int>();
  auto [otx, orx] = oneshot<int>();
  auto shared_qrx = std::make_shared<UnboundedReceiver<int>>(std::move(qrx));
  auto shared_orx = std::make_shared<OneshotReceiver<int>>(std::move(orx));
  auto blocker = rt.spawn([]() -> Task<void> { co_await sleep_for(1h); });
  std::vector<Case> cases = {
      {"sleep",
       [](auto dropped, auto after) -> Task<void> {
         DropFlag f{dropped};
         co_await sleep_for(1h);
         *after = true;
       }},
      {"queue",
       [shared_qrx](auto dropped, auto after) -> Task<void> {
         DropFlag f{dropped};
         (void)co_await shared_qrx->recv();
         *after = true;
       }},
      {"oneshot",
       [shared_orx](auto dropped, auto after) -> Task<void> {
         DropFlag f{dropped};
         (void)co_await shared_orx->recv();
         *after = true;
       }},
      {"join",
       [&blocker](auto dropped, auto after) -> Task<void> {
         DropFlag f{dropped};
         (void)co_await blocker.join();
         *after = true;
       }},
      {"join_for",
       [&blocker](auto dropped, auto after) -> Task<void> {
         DropFlag f{dropped};
         (void)co_await blocker.join_for(1h);
         *after = true;
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    auto after = std::make_shared<std::atomic<bool>>(false);
    auto h = rt.spawn(c.body(dropped, after));
    std::this_thread::sleep_for(20ms);  // let it reach its wait (aborting earlier is covered below)
    h.abort();
    auto r = h.wait_blocking(kLong);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), JoinError::Aborted);
    EXPECT_TRUE(dropped->load());
    EXPECT_FALSE(after->load());
  }
  blocker.abort();
  EXPECT_EQ(blocker.wait_blocking(kLong).error(), JoinError::Aborted);
}

TEST(Runtime, AbortWhileBusyTakesEffectAtTheNextWait) {
  Runtime rt{1};
  std::atomic<bool> started{false}, go{false}, before_wait{false}, after_wait{false};
  auto h = rt.spawn([&]() -> Task<void> {
    started = true;
    while (!go) std::this_thread::yield();  // busy, not waiting
    before_wait = true;
    co_await sleep_for(1ms);
    after_wait = true;
  });
  while (!started) std::this_thread::yield();
  h.abort();
  go = true;
  auto r = h.wait_blocking(kLong);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), JoinError::Aborted);
  EXPECT_TRUE(before_wait);
  EXPECT_FALSE(after_wait);
}

TEST(Runtime, AbortWhileBusyDropsTheTaskAtAWaitWhoseOutcomeIsAlreadyThere) {
  Runtime rt{1};
  auto ended = rt.spawn(add_later(1, 1));
  while (!ended.is_finished()) std::this_thread::sleep_for(1ms);
  auto [qtx, qrx] = unbounded<int>();
  qtx.send(7);
  auto [otx, orx] = oneshot<int>();
  otx.send(7);
  detail::Event event;
  event.notify();
  struct Case {
    const char* name;
    std::function<Task<void>()> wait;
    std::function<bool()> outcome_left;  // the outcome is still there for a later waiter
  };
  std::vector<Case> cases = {
      {"0 ms sleep", []() -> Task<void> { co_await sleep_for(0ms); }, [] { return true; }},
      {"queued value", [&]() -> Task<void> { (void)co_await qrx.recv(); },
       [&] { return qrx.try_recv() == Result<int, RecvError>(7); }},
      {"oneshot value", [&]() -> Task<void> { (void)co_await orx.recv(); },
       [&] { return orx.try_recv() == Result<int, RecvError>(7); }},
      {"notified event", [&]() -> Task<void> { (void)co_await event.wait(); },
       [&] { return event.wait_blocking(Clock::now()); }},
      {"join of an ended task", [&]() -> Task<void> { (void)co_await ended.join(); },
       [&] { return ended.wait_blocking(kLong) == Result<int, JoinError>(2); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> started{false}, go{false}, before_wait{false}, after_wait{false};
    auto h = rt.spawn([&]() -> Task<void> {
      started = true;
      while (!go) std::this_thread::yield();  // busy until abort() has returned
      before_wait = true;
      co_await c.wait();
      after_wait = true;
    });
    while (!started) std::this_thread::yield();
    h.abort();
    go = true;
    auto r = h.wait_blocking(kLong);
    EXPECT_TRUE(!r.has_value() && r.error() == JoinError::Aborted);
    EXPECT_TRUE(before_wait);
    EXPECT_FALSE(after_wait);
    EXPECT_TRUE(c.outcome_left());
  }
}

TEST(Runtime, AbortBeforeTheTaskStartsAndAfterItEnds) {
  Runtime rt{2};
  std::atomic<bool> after{false};
  auto h = rt.spawn([&]() -> Task<void> {
    co_await sleep_for(1ms);
    after = true;
  });
  h.abort();
  auto r = h.wait_blocking(kLong);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), JoinError::Aborted);
  EXPECT_FALSE(after);

  auto done = rt.spawn(add_later(1, 1));
  while (!done.is_finished()) std::this_thread::sleep_for(1ms);
  done.abort();  // too late: the value stays
  auto v = done.wait_blocking(kLong);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, 2);
}

TEST(Runtime, SleepDoesNotHoldThePoolThread) {
  Runtime rt{1};  // one thread: a blocking sleep would stall everything behind it
  auto sleeper = rt.spawn([]() -> Task<void> { co_await sleep_for(1h); });
  auto quick = rt.spawn(add_later(1, 2));
  auto r = quick.wait_blocking(kLong);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 3);
  EXPECT_FALSE(sleeper.is_finished());
  sleeper.abort();
  EXPECT_EQ(sleeper.wait_blocking(kLong).error(), JoinError::Aborted);
}

TEST(Runtime, DestroyingTheRuntimeEndsUnfinishedTasks) {
  // Tasks parked on a timer, on queues whose senders outlive the runtime, and on another task's join.
  auto [tx, rx] = unbounded<int>();
  auto shared_rx = std::make_shared<UnboundedReceiver<int>>(std::move(rx));
  auto [otx, orx] = oneshot<int>();
  auto shared_orx = std::make_shared<OneshotReceiver<int>>(std::move(orx));
  std::vector<std::shared_ptr<std::atomic<bool>>> dropped;
  std::vector<JoinHandle<void>> handles;
  std::atomic<int> parking{0};  // tasks that hold their flag and have reached their wait
  {
    Runtime rt{2};
    auto flag = [&] { return dropped.emplace_back(std::make_shared<std::atomic<bool>>(false)); };
    auto blocker = std::make_shared<JoinHandle<void>>(rt.spawn([d = flag(), &parking]() -> Task<void> {
      DropFlag f{d};
      ++parking;
      co_await sleep_for(1h);
    }));
    handles.push_back(rt.spawn([d = flag(), shared_rx, &parking]() -> Task<void> {
      DropFlag f{d};
      ++parking;
      (void)co_await shared_rx->recv();
    }));
    handles.push_back(rt.spawn([d = flag(), shared_orx, &parking]() -> Task<void> {
      DropFlag f{d};
      ++parking;
      (void)co_await shared_orx->recv_for(1h);
    }));
    handles.push_back(rt.spawn([d = flag(), blocker, &parking]() -> Task<void> {
      DropFlag f{d};
      ++parking;
      (void)co_await blocker->join();
    }));
    // A task the pool never started has no flag to drop yet: end the runtime once all four are parked.
    const auto end = std::chrono::steady_clock::now() + kLong;
    while (parking.load() < 4 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(parking.load(), 4);
  }
  for (auto& d : dropped) EXPECT_TRUE(d->load());
  for (auto& h : handles) {
    auto r = h.wait_blocking(kLong);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), JoinError::Failed);
  }
  // The parked task released its reference: dropping ours closes the queue.
  shared_rx.reset();
  EXPECT_TRUE(tx.is_closed());
}

TEST(UnboundedQueue, KeepsOrderPerSenderAcrossThreadsAndClosesWithTheLastSender) {
  Runtime rt{2};
  constexpr int kThreads = 4, kEach = 2000;
  auto [tx, rx] = unbounded<std::pair<int, int>>();
  auto consumer = rt.spawn([rx = std::move(rx)]() mutable -> Task<std::map<int, std::vector<int>>> {
    std::map<int, std::vector<int>> seen;
    while (auto item = co_await rx.recv()) seen[item->first].push_back(item->second);
    co_return seen;
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kThreads; ++p) {
    producers.emplace_back([tx = tx, p] {  // each thread has its own copy of the sender
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(tx.send({p, i}));
    });
  }
  for (auto& t : producers) t.join();
  EXPECT_FALSE(consumer.is_finished());  // the original sender still lives
  { auto last = std::move(tx); }
  auto r = consumer.wait_blocking(kLong);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), static_cast<std::size_t>(kThreads));
  for (auto& [p, seq] : *r) {
    ASSERT_EQ(seq.size(), static_cast<std::size_t>(kEach)) << p;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seq[i], i) << p;
  }
}

TEST(UnboundedQueue, NonBlockingAndBlockingReceives) {
  auto [tx, rx] = unbounded<std::string>();
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  EXPECT_EQ(rx.recv_blocking_for(10ms).error(), RecvError::TimedOut);

  std::thread later([tx = tx] {
    std::this_thread::sleep_for(20ms);
    tx.send("from a plain thread");
  });
  auto got = rx.recv_blocking_for(kLong);
  later.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "from a plain thread");

  tx.send("a");
  tx.send("b");
  { auto gone = std::move(tx); }
  // Values sent before the close are still received, then the queue reports closed.
  EXPECT_EQ(rx.try_recv().value_or(""), "a");
  EXPECT_EQ(rx.recv_blocking_for(kLong).value_or(""), "b");
  EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
  EXPECT_EQ(rx.recv_blocking_for(kLong).error(), RecvError::Closed);
}

TEST(UnboundedQueue, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = unbounded<int>();
  EXPECT_FALSE(tx.is_closed());
  EXPECT_TRUE(tx.send(1));
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(2));
}

TEST(UnboundedQueue, RecvForTimesOutInATask) {
  Runtime rt{1};
  auto [tx, rx] = unbounded<int>();
  auto r = block_on(rt, [&rx]() -> Task<Result<int, RecvError>> { co_return co_await rx.recv_for(10ms); });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->error(), RecvError::TimedOut);
  tx.send(5);
  r = block_on(rt, [&rx]() -> Task<Result<int, RecvError>> { co_return co_await rx.recv_for(kLong); });
  EXPECT_EQ(r->value_or(0), 5);
}

TEST(Oneshot, ValueOrDroppedSender) {
  Runtime rt{2};
  {
    auto [tx, rx] = oneshot<std::string>();
    std::thread t([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(tx.send("value"));
    });
    auto r = block_on(rt, [&rx]() -> Task<Result<std::string, RecvError>> { co_return co_await rx.recv(); });
    t.join();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->value_or(""), "value");
  }
  {
    auto [tx, rx] = oneshot<std::string>();
    std::thread t([tx = std::move(tx)]() mutable { std::this_thread::sleep_for(10ms); });  // dropped unsent
    auto r = block_on(rt, [&rx]() -> Task<Result<std::string, RecvError>> { co_return co_await rx.recv(); });
    t.join();
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->has_value());
    EXPECT_EQ(r->error(), RecvError::Closed);
  }
  {
    auto [tx, rx] = oneshot<int>();
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    EXPECT_EQ(rx.recv_blocking_for(5ms).error(), RecvError::TimedOut);
    auto r = block_on(rt, [&rx]() -> Task<Result<int, RecvError>> { co_return co_await rx.recv_for(5ms); });
    EXPECT_EQ(r->error(), RecvError::TimedOut);
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.recv_blocking_for(kLong).error(), RecvError::Closed);
  }
  {
    auto [tx, rx] = oneshot<int>();
    EXPECT_TRUE(tx.send(3));
    EXPECT_EQ(rx.recv_blocking_for(kLong).value_or(0), 3);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);  // one value only
  }
  {
    auto [tx, rx] = oneshot<int>();
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(1));
  }
}

}  // namespace
}  // namespace zz::runtime
