// The get_audio_devices body: its JSON reply and its failure text.
#include "commands/audio_commands.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_audio_input.hpp"

namespace zz::commands {
namespace {

TEST(GetAudioDevices, ReplyAndFailure) {
  platform::fake::FakeAudioInput input;
  EXPECT_EQ(get_audio_devices(input)->dump(), "[]");
  input.set_devices({{.handle = "a", .name = "Built-in \"Mic\""}, {.handle = "b", .name = std::nullopt}});
  input.set_default_device("a");
  EXPECT_EQ(get_audio_devices(input)->dump(),
            R"([{"id":"Built-in \"Mic\"","name":"Built-in \"Mic\"","is_default":true},)"
            R"({"id":"Unknown","name":"Unknown","is_default":false}])");
  input.set_enumerate_error("Connection refused");
  auto r = get_audio_devices(input);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "could not enumerate audio devices: Connection refused");
}

}  // namespace
}  // namespace zz::commands
