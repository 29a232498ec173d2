#pragma once
// The stand-in's offline recogniser for local runs: turns the WAV a transcription request carries into text
// with pocketsphinx's US English model, so people can try the program without the maker's service.
//
// Owner: the stand-in program, for its whole run. Thread safety: one decoder, used under its own mutex;
// requests that arrive together are recognised one after the other.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace zz::standin {

// The 16-bit mono samples of a WAV file and their rate. Reads the "fmt " and "data" chunks wherever they sit
// (the header is not assumed to be 44 bytes); only PCM 16-bit is accepted.
struct PcmAudio {
  int sample_rate = 0;
  int channels = 0;
  std::string samples;  // little-endian int16, interleaved
};
[[nodiscard]] Result<PcmAudio> read_wav(std::string_view wav);

class LocalRecognizer {
 public:
  // Loads the acoustic model, language model and dictionary under `model_dir` (about 0.3 s and 100 MB).
  [[nodiscard]] static Result<std::unique_ptr<LocalRecognizer>> create(const std::string& model_dir);
  ~LocalRecognizer();
  LocalRecognizer(const LocalRecognizer&) = delete;
  LocalRecognizer& operator=(const LocalRecognizer&) = delete;

  // The words heard in a 16 kHz mono 16-bit WAV; empty when nothing was recognised.
  [[nodiscard]] Result<std::string> transcribe(std::string_view wav);

 private:
  struct Decoder;
  explicit LocalRecognizer(std::unique_ptr<Decoder> decoder);
  std::mutex mutex_;  // guards decoder_
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace zz::standin
