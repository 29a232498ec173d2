#include "local_recognizer.hpp"

#include <pocketsphinx.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace zz::standin {

namespace {

std::uint32_t le32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

std::uint16_t le16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                    (static_cast<unsigned char>(s[at + 1]) << 8));
}

}  // namespace

Result<PcmAudio> read_wav(std::string_view wav) {
  if (wav.size() < 12 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE")
    return fail("not a WAV file");
  PcmAudio out;
  bool have_fmt = false;
  std::size_t at = 12;
  while (at + 8 <= wav.size()) {
    std::string_view id = wav.substr(at, 4);
    std::size_t size = le32(wav, at + 4);
    std::size_t body = at + 8;
    if (size > wav.size() - body)
      size = wav.size() - body;  // a truncated last chunk is read as far as it goes
    if (id == "fmt ") {
      if (size < 16) return fail("WAV format chunk too short");
      if (le16(wav, body) != 1 || le16(wav, body + 14) != 16) return fail("WAV is not 16-bit PCM");
      out.channels = le16(wav, body + 2);
      out.sample_rate = static_cast<int>(le32(wav, body + 4));
      have_fmt = true;
    } else if (id == "data") {
      if (!have_fmt) return fail("WAV data before its format");
      out.samples.assign(wav.substr(body, size));
      return out;
    }
    at = body + size + (size & 1);
  }
  return fail("WAV without data");
}

struct LocalRecognizer::Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* ps = nullptr;
  ~Decoder() {
    if (ps != nullptr) ps_free(ps);
    if (config != nullptr) cmd_ln_free_r(config);
  }
};

LocalRecognizer::LocalRecognizer(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}
LocalRecognizer::~LocalRecognizer() = default;

Result<std::unique_ptr<LocalRecognizer>> LocalRecognizer::create(const std::string& model_dir) {
  auto d = std::make_unique<Decoder>();
  const std::string hmm = model_dir + "/en-us/en-us";
  const std::string lm = model_dir + "/en-us/en-us.lm.bin";
  const std::string dict = model_dir + "/en-us/cmudict-en-us.dict";
  d->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                          dict.c_str(), "-logfn", "/dev/null", nullptr);
  if (d->config == nullptr) return fail("recogniser configuration failed (model in " + model_dir + "?)");
  d->ps = ps_init(d->config);
  if (d->ps == nullptr) return fail("recogniser model could not be loaded from " + model_dir);
  return std::unique_ptr<LocalRecognizer>(new LocalRecognizer(std::move(d)));
}

Result<std::string> LocalRecognizer::transcribe(std::string_view wav) {
  auto audio = read_wav(wav);
  if (!audio) return fail(audio.error());
  if (audio->sample_rate != 16000 || audio->channels != 1) return fail("WAV is not 16 kHz mono");
  std::vector<std::int16_t> pcm(audio->samples.size() / 2);
  std::memcpy(pcm.data(), audio->samples.data(), pcm.size() * 2);

  std::lock_guard lock(mutex_);
  ps_decoder_t* ps = decoder_->ps;
  if (ps_start_utt(ps) < 0) return fail("recogniser could not start an utterance");
  // The whole buffer at once: no voice-activity cut, so leading silence cannot split the phrase.
  if (!pcm.empty() && ps_process_raw(ps, pcm.data(), pcm.size(), FALSE, TRUE) < 0) {
    ps_end_utt(ps);
    return fail("recogniser could not process the audio");
  }
  ps_end_utt(ps);
  std::int32_t score = 0;
  const char* hyp = ps_get_hyp(ps, &score);
  return std::string(hyp != nullptr ? hyp : "");
}

}  // namespace zz::standin
