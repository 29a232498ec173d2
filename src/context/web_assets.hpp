#pragma once
// The embedded front-end files: read-only constant data of the program, each file one Brotli stream, decoded
// anew on every request. Any number of threads may read the table at once; it holds no state.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zz::context {

enum class CspHashKind { Script, Style };

// A hash source for a content security policy, e.g. "'sha256-…'".
struct CspHash {
  CspHashKind kind;
  std::string_view value;
};

struct AssetSlot {
  std::string_view path;                 // begins with "/"
  std::span<const std::uint8_t> stored;  // one complete Brotli stream
};

struct PageHashes {
  std::string_view path;
  std::span<const CspHash> hashes;
};

// Refers to constant data; copying the table copies the references only. Slots are sorted by path bytes.
struct WebAssetTable {
  std::span<const AssetSlot> asset_files;
  std::span<const CspHash> script_hashes;
  std::span<const PageHashes> page_hashes;

  // The file's plain bytes; none for an unknown path (exact, case-sensitive match) or a damaged stream.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> get_asset(std::string_view path) const;
  // Every slot in table order, still compressed.
  [[nodiscard]] std::span<const AssetSlot> list_assets() const { return asset_files; }
  // The hashes for every page, then those of this page.
  [[nodiscard]] std::vector<CspHash> page_script_hashes(std::string_view path) const;
};

// The front end built into this program (generated at build time by tools/embed_assets).
[[nodiscard]] WebAssetTable embedded_web_assets();

// Decodes one complete Brotli stream; none when it is damaged or truncated.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stored);

// The media type the shell serves a path with.
[[nodiscard]] std::string_view mime_type_for(std::string_view path);

}  // namespace zz::context
