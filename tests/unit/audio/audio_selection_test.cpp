// Device choice, format ranking, the configuration cache, the device list and the elapsed-time form.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "audio/config_cache.hpp"
#include "audio/device_selection.hpp"
#include "audio/elapsed.hpp"
#include "config_cache_peer.hpp"
#include "platform/fake/fake_audio_input.hpp"

namespace zz::audio {
namespace {

using platform::InputConfigRange;
using platform::SampleFormat;
using platform::fake::FakeAudioDevice;
using platform::fake::FakeAudioInput;

constexpr auto range = platform::fake::config_range;

struct ChoiceCase {
  const char* what;
  std::vector<InputConfigRange> ranges;
  SampleFormat format;
  std::uint16_t channels;
  std::uint32_t rate;
};

TEST(ChooseInputConfig, RanksFormatThenChannelsThenRate) {
  using enum SampleFormat;
  const std::vector<ChoiceCase> cases = {
      {"format outranks the exact rate",
       {range(F32, 2, 48000, 48000), range(I16, 2, 48000, 48000), range(F32, 1, 16000, 16000)},
       I16,
       2,
       48000},
      {"mono outranks the rate", {range(I16, 2, 16000, 48000), range(I16, 1, 44100, 44100)}, I16, 1, 44100},
      {"range holding 16000", {range(I16, 1, 8000, 48000)}, I16, 1, 16000},
      {"range above 16000 gives its minimum", {range(I16, 1, 44100, 96000)}, I16, 1, 44100},
      {"range below 16000 gives its minimum", {range(I16, 1, 8000, 11025)}, I16, 1, 8000},
      {"distance from the minimum: 8000 against 6050",
       {range(I16, 1, 8000, 12000), range(I16, 1, 22050, 22050)},
       I16,
       1,
       22050},
      {"F32 beats every other non-I16 format",
       {range(U8, 1, 16000, 16000), range(F32, 6, 96000, 96000)},
       F32,
       6,
       96000},
      {"stereo beats more channels",
       {range(I16, 6, 16000, 16000), range(I16, 2, 96000, 96000)},
       I16,
       2,
       96000},
      {"other formats rank alike: mono wins",
       {range(I32, 2, 48000, 48000), range(U8, 1, 8000, 8000)},
       U8,
       1,
       8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto chosen = choose_input_config(c.ranges);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->sample_format, c.format);
    EXPECT_EQ(chosen->channels, c.channels);
    EXPECT_EQ(chosen->sample_rate, c.rate);
  }
}

TEST(ChooseInputConfig, EqualKeysKeepReportedOrderAndCarryBufferSize) {
  auto first = range(SampleFormat::I16, 1, 16000, 16000);
  first.buffer_size = platform::BufferSizeRange{64, 4096};
  auto second = range(SampleFormat::I16, 1, 8000, 48000);  // same key: holds 16000 too
  std::vector<InputConfigRange> ranges = {first, second};
  auto chosen = choose_input_config(ranges);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->buffer_size, first.buffer_size);
  std::swap(ranges[0], ranges[1]);
  chosen = choose_input_config(ranges);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->buffer_size, std::nullopt);
}

TEST(ChooseInputConfig, NoRangesFails) {
  auto chosen = choose_input_config({});
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), "device has no usable input configurations");
}

FakeAudioInput three_devices() {
  FakeAudioInput input;
  input.set_devices({{.handle = "h1", .name = std::nullopt},
                     {.handle = "h2", .name = "USB Mic"},
                     {.handle = "h3", .name = "Headset"},
                     {.handle = "h4", .name = "USB Mic"}});
  input.set_default_device("h3");
  return input;
}

TEST(SelectInputDevice, ByNameDefaultAndFailures) {
  auto input = three_devices();
  auto d = select_input_device(input, std::string("USB Mic"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->handle, "h2");  // the first of two devices with one name

  d = select_input_device(input, std::nullopt);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->handle, "h3");

  d = select_input_device(input, std::string("usb mic"));  // case-sensitive
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "audio device not found: usb mic");

  d = select_input_device(input, std::string("Unknown"));  // an unreadable name never matches
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "audio device not found: Unknown");

  input.set_default_device(std::nullopt);
  d = select_input_device(input, std::nullopt);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "NO_MICROPHONE");

  input.set_enumerate_error("Connection refused");
  d = select_input_device(input, std::string("USB Mic"));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "could not enumerate audio devices: Connection refused");
}

TEST(ListAudioDevices, MarksDefaultAndKeepsOrderAndDuplicates) {
  auto input = three_devices();
  auto list = list_audio_devices(input);
  ASSERT_TRUE(list);
  const std::vector<AudioDevice> expected = {{"Unknown", "Unknown", false},
                                             {"USB Mic", "USB Mic", false},
                                             {"Headset", "Headset", true},
                                             {"USB Mic", "USB Mic", false}};
  EXPECT_EQ(*list, expected);
  EXPECT_EQ(to_json((*list)[2]).dump(), R"({"id":"Headset","name":"Headset","is_default":true})");

  input.set_default_device(std::nullopt);
  list = list_audio_devices(input);
  ASSERT_TRUE(list);
  for (const auto& d : *list) EXPECT_FALSE(d.is_default) << d.name;

  input.set_default_device("h1");  // a default whose name cannot be read marks nothing
  list = list_audio_devices(input);
  ASSERT_TRUE(list);
  for (const auto& d : *list) EXPECT_FALSE(d.is_default) << d.name;

  input.set_enumerate_error("Connection refused");
  list = list_audio_devices(input);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "could not enumerate audio devices: Connection refused");
}

TEST(InputConfigCache, StoresReplacesAndForgetsOnlyTheFailedEntry) {
  InputConfigCache cache;
  const CachedInputConfig a{SampleFormat::I16, 2, 48000, std::nullopt};
  const CachedInputConfig b{SampleFormat::F32, 1, 16000, std::nullopt};
  EXPECT_EQ(cache.lookup("mic"), std::nullopt);
  cache.store("mic", a);
  EXPECT_EQ(cache.lookup("mic"), a);
  EXPECT_EQ(cache.lookup("Mic"), std::nullopt);  // byte-for-byte keys
  cache.store("mic", b);
  EXPECT_EQ(cache.lookup("mic"), b);
  cache.forget_failed("mic", a);  // replaced meanwhile: kept
  EXPECT_EQ(cache.lookup("mic"), b);
  cache.forget_failed("mic", b);
  EXPECT_EQ(cache.lookup("mic"), std::nullopt);
}

TEST(InputConfigCache, PoisonedCacheNeverAnswersNorStores) {
  InputConfigCache cache;
  const CachedInputConfig a{SampleFormat::I16, 1, 16000, std::nullopt};
  cache.store("mic", a);
  InputConfigCacheTestPeer::poison(cache);
  EXPECT_EQ(cache.lookup("mic"), std::nullopt);
  cache.store("other", a);
  EXPECT_EQ(cache.lookup("other"), std::nullopt);
}

TEST(InputConfigCache, ProcessWideTableIsOneTable) {
  EXPECT_EQ(&input_config_cache(), &input_config_cache());
  const CachedInputConfig a{SampleFormat::I16, 1, 44100, std::nullopt};
  store_cached_config("process-wide-test-device", a);
  EXPECT_EQ(lookup_cached_config("process-wide-test-device"), a);
}

TEST(FormatElapsed, LargestUnitWithSignificantDigits) {
  using namespace std::chrono;
  const std::vector<std::pair<nanoseconds, std::string>> cases = {
      {seconds(2), "2s"},
      {milliseconds(1500), "1.5s"},
      {microseconds(12345), "12.345ms"},
      {microseconds(830), "830\u00b5s"},
      {nanoseconds(950), "950ns"},
      {nanoseconds(0), "0ns"},
      {nanoseconds(1'000'000'001), "1.000000001s"},
      {nanoseconds(1'000'000), "1ms"},
      {nanoseconds(1'234'567), "1.234567ms"},
      {nanoseconds(1'001), "1.001\u00b5s"},
      {seconds(75), "75s"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_elapsed(value), text) << value.count();
}

}  // namespace
}  // namespace zz::audio
