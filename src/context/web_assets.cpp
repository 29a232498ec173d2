#include "context/web_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace zz::context {

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!dec) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(stored.size());
  std::array<std::uint8_t, 4096> buf{};
  const std::uint8_t* next_in = stored.data();
  size_t avail_in = stored.size();
  for (;;) {
    // Input is fed in working slices of 4096 bytes as well, so no call sees more than one buffer's worth.
    size_t slice = std::min<size_t>(avail_in, 4096);
    size_t slice_left = slice;
    const std::uint8_t* slice_in = next_in;
    std::uint8_t* next_out = buf.data();
    size_t avail_out = buf.size();
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(dec.get(), &slice_left, &slice_in, &avail_out, &next_out, nullptr);
    next_in = slice_in;
    avail_in -= slice - slice_left;
    out.insert(out.end(), buf.data(), next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return std::nullopt;  // trailing garbage after the stream
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0) return std::nullopt;  // truncated
  }
}

std::optional<std::vector<std::uint8_t>> WebAssetTable::get_asset(std::string_view path) const {
  auto it = std::lower_bound(asset_files.begin(), asset_files.end(), path,
                             [](const AssetSlot& s, std::string_view p) { return s.path < p; });
  if (it == asset_files.end() || it->path != path) return std::nullopt;
  return brotli_decode(it->stored);
}

std::vector<CspHash> WebAssetTable::page_script_hashes(std::string_view path) const {
  std::vector<CspHash> out(script_hashes.begin(), script_hashes.end());
  for (const auto& p : page_hashes) {
    if (p.path == path) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  }
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  struct Entry {
    std::string_view ext, mime;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".png", "image/png"},         {".svg", "image/svg+xml"},
      {".json", "application/json"}, {".ico", "image/x-icon"},      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},       {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".txt", "text/plain"},        {".wasm", "application/wasm"},
  };
  for (const auto& t : kTypes) {
    if (path.ends_with(t.ext)) return t.mime;
  }
  return "application/octet-stream";
}

}  // namespace zz::context
