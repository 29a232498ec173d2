// The paste worker with the fake clipboard and keyboard: the order of its steps, its waits, its log lines,
// the restore rules and the sharing of one snapshot between overlapping recordings.
#include "output/clipboard_paste.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "logging/capture.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_key_injector.hpp"
#include "platform/fake/fake_own_focus.hpp"
#include "runtime/runtime.hpp"

namespace zz::output {
namespace {

using namespace std::chrono_literals;
using log::Level;
using platform::RgbaImage;
using platform::fake::FakeClipboard;
using platform::fake::FakeKeyInjector;
using platform::fake::Op;
using platform::fake::OpLog;
using Names = std::vector<std::string>;

constexpr const char* kT = "app_lib::output::clipboard_paste: ";

std::string line(const std::string& text) { return kT + text; }

RgbaImage picture() {
  RgbaImage img{.width = 2, .height = 1, .rgba = {255, 0, 0, 255, 0, 0, 255, 128}};
  return img;
}

struct Rig {
  std::shared_ptr<OpLog> ops = std::make_shared<OpLog>();
  FakeClipboard clipboard{ops};
  FakeKeyInjector keys{ops};
  platform::fake::FakeOwnFocus focus;  // by default the focus is in another application
  ClipboardPaste paste{clipboard, keys, &focus};
  log::LogCapture logs{"trace"};

  // The focused application fetches what it is told to paste, as a real one does.
  Rig() {
    clipboard.set_by_other(std::string("USER"));
    keys.on_paste_keystroke([this] { clipboard.fetch_by_target(); });
  }

  // Saves, starts the worker, sends `texts` (then "none" unless told to just drop the sender) and joins.
  void run(const std::vector<std::string>& texts, bool send_none = true) {
    auto live = paste.start_live_output(paste.save_clipboard());
    ASSERT_TRUE(live);
    for (const auto& t : texts) send_text(live->sender, t);
    if (send_none) end_output(live->sender);
    live->sender = OutputSender(runtime::unbounded<OutputMessage>().first);  // drops ours
    live->thread.join_blocking();
  }

  [[nodiscard]] Names names() const { return ops->names(); }
  [[nodiscard]] long count(const std::string& what) const {
    const Names n = names();
    return std::count(n.begin(), n.end(), what);
  }
  [[nodiscard]] Op op(const std::string& what, int nth = 0) const {
    for (const auto& o : ops->ops())
      if (o.what == what && nth-- == 0) return o;
    ADD_FAILURE() << "no op " << what;
    return {};
  }
};

std::chrono::milliseconds gap(const Op& a, const Op& b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b.at - a.at);
}

const Names kPasteKeys = {"key.down 0xa2", "key.down 0x56", "clipboard.fetch", "key.up 0x56", "key.up 0xa2"};

Names concat(std::initializer_list<Names> parts) {
  Names out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(PasteWorker, OneTextIsWrittenTypedAndTheClipboardPutBack) {
  Rig rig;
  rig.run({"hello world"});
  EXPECT_EQ(rig.names(), concat({{"clipboard.read_text", "keys.open", "clipboard.write_text hello world"},
                                 kPasteKeys,
                                 {"clipboard.write_text USER", "keys.close"}}));
  EXPECT_EQ(rig.clipboard.text(), "USER");
  // Both writes are loans: a clipboard manager may keep the restored content when the program ends, but
  // neither the dictated text nor the restore belongs in its history.
  const auto options = rig.clipboard.write_options();
  ASSERT_EQ(options.size(), 2u);
  for (const auto& o : options) {
    EXPECT_TRUE(o.storable);
    EXPECT_TRUE(o.keep_out_of_history);
  }
  EXPECT_GE(gap(rig.op("clipboard.write_text hello world"), rig.op("key.down 0xa2")), kBeforeKeys);
  EXPECT_GE(gap(rig.op("key.up 0xa2"), rig.op("clipboard.write_text USER")), kAfterKeys + kBeforeRestore);
  EXPECT_TRUE(rig.logs.contains(Level::Debug, line("clipboard restored (text)")));
  // The listener can recognise every key event of the paste as ours.
  const auto injected = rig.keys.record().entries();
  ASSERT_EQ(injected.size(), 4u);
  for (const auto& k : injected) EXPECT_EQ(k.tag, kPasteTag);
}

TEST(PasteWorker, TwoTextsArePastedInOrderAndRestoredOnce) {
  Rig rig;
  rig.run({"one", "two"});
  EXPECT_EQ(rig.names(), concat({{"clipboard.read_text", "keys.open", "clipboard.write_text one"},
                                 kPasteKeys,
                                 {"clipboard.write_text two"},
                                 kPasteKeys,
                                 {"clipboard.write_text USER", "keys.close"}}));
  EXPECT_GE(gap(rig.op("key.up 0xa2", 0), rig.op("clipboard.write_text two")), kAfterKeys);
  EXPECT_GE(gap(rig.op("clipboard.write_text two"), rig.op("key.down 0xa2", 1)), kBeforeKeys);
  EXPECT_EQ(rig.clipboard.text(), "USER");
  EXPECT_EQ(rig.logs.count(Level::Debug, line("clipboard restored (text)")), 1u);
}

TEST(PasteWorker, NoTextMeansNoWriteNoKeysAndNoWriteBack) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    bool send_none;
  };
  for (const auto& c :
       {Case{"none", {}, true}, Case{"empty transcript", {""}, true}, Case{"sender dropped", {}, false}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const auto start = std::chrono::steady_clock::now();
    rig.run(c.texts, c.send_none);
    EXPECT_EQ(rig.names(), (Names{"clipboard.read_text", "keys.open", "keys.close"}));
    EXPECT_EQ(rig.clipboard.text(), "USER");
    EXPECT_TRUE(rig.logs.contains(Level::Debug, line("clipboard not written — nothing to restore")));
    // Nothing written, nothing to wait for: the worker ends without the restore's pause.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBeforeRestore);
  }
}

TEST(PasteWorker, ClosingTheSenderEndsTheLoopLikeNone) {
  Rig rig;
  rig.run({"text"}, false);
  EXPECT_EQ(rig.names(), concat({{"clipboard.read_text", "keys.open", "clipboard.write_text text"},
                                 kPasteKeys,
                                 {"clipboard.write_text USER", "keys.close"}}));
}

TEST(PasteWorker, EachSavedKindIsPutBackAsItWas) {
  {
    SCOPED_TRACE("empty text stays a text");
    Rig rig;
    rig.clipboard.set_by_other(std::string());
    rig.run({"x"});
    EXPECT_EQ(rig.clipboard.text(), "");
    EXPECT_TRUE(rig.logs.contains(Level::Debug, line("clipboard restored (text)")));
  }
  {
    SCOPED_TRACE("image");
    Rig rig;
    rig.clipboard.set_by_other(std::nullopt, picture());
    rig.run({"x"});
    const Names n = rig.names();
    ASSERT_GE(n.size(), 4u);
    EXPECT_EQ(n[0], "clipboard.read_text");
    EXPECT_EQ(n[1], "clipboard.read_image");
    EXPECT_EQ(n[n.size() - 2], "clipboard.write_image 2x1");
    EXPECT_EQ(rig.clipboard.image(), picture());
    EXPECT_FALSE(rig.clipboard.text());
    EXPECT_TRUE(rig.logs.contains(Level::Debug, line("clipboard restored (image)")));
    ASSERT_TRUE(rig.clipboard.last_write_options());
    EXPECT_TRUE(rig.clipboard.last_write_options()->keep_out_of_history) << "the image restore too";
  }
  {
    SCOPED_TRACE("text and image: the text is kept");
    Rig rig;
    rig.clipboard.set_by_other(std::string("caption"), picture());
    rig.run({"x"});
    EXPECT_EQ(rig.clipboard.text(), "caption");
    EXPECT_FALSE(rig.clipboard.image());
  }
  {
    SCOPED_TRACE("other formats only: the dictated text stays");
    Rig rig;
    rig.clipboard.set_by_other(std::nullopt);
    rig.run({"dictated"});
    EXPECT_EQ(rig.clipboard.text(), "dictated");
    EXPECT_TRUE(
        rig.logs.contains(Level::Debug, line("clipboard original not text/image — left as-is (no restore)")));
  }
}

TEST(PasteWorker, KeyboardSimulatorThatCannotOpenLeavesTheClipboardAlone) {
  Rig rig;
  rig.keys.fail_open("cannot open the X display");
  auto live = rig.paste.start_live_output(rig.paste.save_clipboard());
  ASSERT_TRUE(live);
  live->thread.join_blocking();
  EXPECT_TRUE(rig.logs.contains(Level::Warn,
                                line("could not initialise keyboard simulator: cannot open the X display")));
  EXPECT_FALSE(live->sender.send(std::string("late"))) << "the worker has dropped its receiver";
  EXPECT_EQ(rig.names(), (Names{"clipboard.read_text"}));
  EXPECT_EQ(rig.clipboard.text(), "USER");
}

TEST(PasteWorker, FailuresAreLoggedAndTheLoopGoesOn) {
  {
    SCOPED_TRACE("clipboard refuses the text");
    Rig rig;
    rig.clipboard.fail_writes("clipboard busy");
    rig.run({"a", "b"});
    EXPECT_EQ(rig.logs.count(Level::Warn, line("clipboard write failed: clipboard busy")), 2u);
    EXPECT_EQ(rig.count("key.down 0x56"), 0);
    EXPECT_EQ(rig.clipboard.text(), "USER");
  }
  {
    SCOPED_TRACE("text restore refused");
    Rig rig;
    rig.keys.on_paste_keystroke([&] {
      rig.clipboard.fetch_by_target();
      rig.clipboard.fail_writes("denied");
    });
    rig.run({"pasted"});
    EXPECT_TRUE(rig.logs.contains(Level::Warn, line("clipboard text restore failed: denied")));
    EXPECT_EQ(rig.clipboard.text(), "pasted");
  }
  {
    SCOPED_TRACE("image restore refused");
    Rig rig;
    rig.clipboard.set_by_other(std::nullopt, picture());
    rig.clipboard.fail_image_writes("too large");
    rig.run({"pasted"});
    EXPECT_TRUE(rig.logs.contains(Level::Warn, line("clipboard image restore failed: too large")));
    EXPECT_EQ(rig.clipboard.text(), "pasted");
  }
  {
    SCOPED_TRACE("no key gives v");
    Rig rig;
    rig.keys.fail_ensure_key(platform::vk::kV,
                             "no key gives the virtual key 0x56 and no spare key code is free");
    rig.run({"pasted"});
    EXPECT_TRUE(rig.logs.contains(
        Level::Warn,
        line("cannot type Control+V: no key gives the virtual key 0x56 and no spare key code is free")));
    EXPECT_EQ(rig.count("key.down 0xa2"), 0);
    EXPECT_EQ(rig.clipboard.text(), "USER");
  }
}

TEST(PasteWorker, ControlHeldByTheUserIsNeitherPressedNorReleased) {
  Rig rig;
  rig.keys.hold_physically(platform::vk::kRControl, true);
  rig.run({"t"});
  EXPECT_EQ(rig.names(),
            (Names{"clipboard.read_text", "keys.open", "clipboard.write_text t", "key.down 0x56",
                   "clipboard.fetch", "key.up 0x56", "clipboard.write_text USER", "keys.close"}));
}

TEST(PasteWorker, KeyboardHeldByAnotherClientGetsNoPasteAndTheAppIsTold) {
  Rig rig;
  std::atomic<int> withheld{0};
  rig.paste.on_paste_withheld([&] { ++withheld; });
  rig.keys.set_grabbed_elsewhere(true);
  rig.run({"secret words"});
  EXPECT_TRUE(
      rig.logs.contains(Level::Warn, line("keyboard held by another application (screen locked?) — "
                                          "Control+V not sent; the text is in the Scratchpad and History")));
  EXPECT_EQ(rig.names(), (Names{"clipboard.read_text", "keys.open", "keys.close"}));
  EXPECT_EQ(rig.clipboard.text(), "USER");
  EXPECT_EQ(withheld, 1);

  // With the keyboard free again the text is pasted, and nothing is reported.
  rig.keys.set_grabbed_elsewhere(false);
  rig.run({"later words"});
  EXPECT_EQ(rig.clipboard.text(), "USER");
  EXPECT_EQ(rig.count("clipboard.write_text later words"), 1);
  EXPECT_EQ(withheld, 1);
}

TEST(PasteWorker, WhatTheUserCopiedMeanwhileIsNeverOverwritten) {
  Rig rig;
  rig.keys.on_paste_keystroke([&] {
    rig.clipboard.fetch_by_target();
    rig.clipboard.set_by_other(std::string("copied during the pause"));
  });
  rig.run({"t"});
  EXPECT_EQ(rig.clipboard.text(), "copied during the pause");
  EXPECT_TRUE(
      rig.logs.contains(Level::Debug, line("clipboard changed since the paste — left as-is (no restore)")));
}

TEST(PasteWorker, RestoreWaitsForTheApplicationToFetchThePastedText) {
  Rig rig;
  // A slow application: it asks for the text 600 ms after the keystroke.
  std::thread fetcher;
  rig.keys.on_paste_keystroke([&] {
    fetcher = std::thread([&] {
      std::this_thread::sleep_for(600ms);
      rig.clipboard.fetch_by_target();
    });
  });
  rig.run({"t"});
  fetcher.join();
  EXPECT_GE(gap(rig.op("clipboard.fetch"), rig.op("clipboard.write_text USER")), 0ms);
  EXPECT_EQ(rig.clipboard.text(), "USER");
}

TEST(PasteWorker, AnApplicationThatNeverFetchesDelaysTheRestoreAtMostTheLimit) {
  Rig rig;
  rig.keys.on_paste_keystroke([] {});
  rig.run({"t"});
  EXPECT_GE(gap(rig.op("key.up 0xa2"), rig.op("clipboard.write_text USER")), kBeforeRestore + kFetchLimit);
  EXPECT_EQ(rig.clipboard.text(), "USER");
}

TEST(PasteWorker, NoFetchIsAwaitedWhenTheKeysWentToOurOwnWindowWithoutATextField) {
  using platform::FocusedPasteTarget;
  struct Case {
    const char* name;
    std::optional<FocusedPasteTarget> focus;  // nullopt: the question is never answered
    bool awaits_fetch;
  };
  const Case cases[] = {
      {"another application", FocusedPasteTarget::Elsewhere, true},
      {"our window, a text field", FocusedPasteTarget::OwnTextField, true},
      {"our window, no text field", FocusedPasteTarget::OwnWithoutTextField, false},
      {"no answer", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.focus.set(c.focus);
    // A fetch comes late (well within the limit): awaited, the restore follows it; not awaited, the restore
    // comes first.
    std::thread fetcher;
    rig.keys.on_paste_keystroke([&] {
      fetcher = std::thread([&] {
        std::this_thread::sleep_for(1500ms);
        rig.clipboard.fetch_by_target();
      });
    });
    rig.run({"t"});
    fetcher.join();
    EXPECT_EQ(rig.focus.queries(), 1);
    const auto ops = rig.names();
    const auto at = [&](const std::string& what) { return std::find(ops.begin(), ops.end(), what); };
    EXPECT_EQ(at("clipboard.fetch") < at("clipboard.write_text USER"), c.awaits_fetch);
    EXPECT_EQ(rig.logs.contains(Level::Debug, line("focus in our own window without a text field — no fetch "
                                                   "awaited")),
              !c.awaits_fetch);
  }
}

TEST(PasteWorker, OverlappingRecordingsShareTheUsersSnapshot) {
  for (bool second_pastes : {true, false}) {
    SCOPED_TRACE(second_pastes ? "second recording pastes" : "second recording is cancelled");
    Rig rig;
    std::atomic<bool> typed{false};
    rig.keys.on_paste_keystroke([&] {
      rig.clipboard.fetch_by_target();
      typed = true;
    });
    auto first = rig.paste.start_live_output(rig.paste.save_clipboard());
    ASSERT_TRUE(first);
    send_text(first->sender, "first");
    end_output(first->sender);
    while (!typed) std::this_thread::sleep_for(1ms);
    // The second recording starts while the first one's text is still on the clipboard.
    SavedClipboard saved = rig.paste.save_clipboard();
    EXPECT_TRUE(saved.took_over());
    ASSERT_TRUE(saved.is_text());
    EXPECT_EQ(std::get<ClipboardText>(saved.content()).text, "USER");
    auto second = rig.paste.start_live_output(std::move(saved));
    ASSERT_TRUE(second);
    first->thread.join_blocking();
    EXPECT_EQ(rig.clipboard.text(), "first") << "the first worker leaves the restore to the second";
    EXPECT_TRUE(rig.logs.contains(Level::Debug, line("clipboard restore left to a later paste worker")));
    if (second_pastes) send_text(second->sender, "second");
    end_output(second->sender);
    second->thread.join_blocking();
    EXPECT_EQ(rig.clipboard.text(), "USER");
    EXPECT_EQ(rig.logs.count(Level::Debug, line("clipboard restored (text)")), 1u);
  }
}

TEST(PasteWorker, JoinWaitsWithoutHoldingARuntimeThread) {
  Rig rig;
  runtime::Runtime rt(1);
  auto live = rig.paste.start_live_output(rig.paste.save_clipboard());
  ASSERT_TRUE(live);
  send_text(live->sender, "t");
  end_output(live->sender);
  std::atomic<bool> other_ran{false};
  std::atomic<bool> other_ran_before_join{false};
  auto joiner = rt.spawn([&]() -> runtime::Task<void> {
    co_await live->thread.join();
    other_ran_before_join = other_ran.load();
  });
  auto other = rt.spawn([&]() -> runtime::Task<void> {
    co_await runtime::sleep_for(10ms);
    other_ran = true;
  });
  ASSERT_TRUE(other.wait_blocking(5s));
  ASSERT_TRUE(joiner.wait_blocking(10s));
  EXPECT_TRUE(other_ran_before_join) << "the only pool thread stayed free while the paste ran";
  EXPECT_TRUE(live->thread.finished());
  EXPECT_EQ(rig.clipboard.text(), "USER");
}

TEST(SaveClipboard, AsyncSaveReadsTheSameKindsAndGivesUpOnASilentClipboard) {
  Rig rig;
  runtime::Runtime rt(1);
  rig.clipboard.set_by_other(std::nullopt, picture());
  auto saved = runtime::block_on(
      rt, [&]() { return rig.paste.save_clipboard_async(); }, 10s);
  ASSERT_TRUE(saved);
  ASSERT_TRUE(saved->is_image());
  EXPECT_EQ(std::get<ClipboardImage>(saved->content()), picture());

  rig.clipboard.set_unresponsive(true);
  auto silent = runtime::block_on(
      rt, [&]() { return rig.paste.save_clipboard_async(); }, 10s);
  ASSERT_TRUE(silent);
  EXPECT_TRUE(silent->is_nothing());
}

}  // namespace
}  // namespace zz::output
