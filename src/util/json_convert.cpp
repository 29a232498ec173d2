#include "util/json_convert.hpp"

#include <unordered_map>
#include <utility>
#include <vector>

namespace zz::util {

namespace {

// A scalar as itself; an array or object as an empty container of that kind, to be filled.
nlohmann::json shallow(const JsonValue& v) {
  switch (v.kind()) {
    case JsonKind::Null:
      return nullptr;
    case JsonKind::Bool:
      return v.as_bool();
    case JsonKind::Integer:
      return v.to_i64().value_or(0);  // always there for this kind
    case JsonKind::Unsigned:
      return v.to_u64().value_or(0);
    case JsonKind::Float:
      return v.as_double();
    case JsonKind::String:
      return v.as_string();
    case JsonKind::Array:
      return nlohmann::json::array();
    case JsonKind::Object:
      return nlohmann::json::object();
  }
  return nullptr;
}

}  // namespace

nlohmann::json to_nlohmann(const JsonValue& v) {
  nlohmann::json root = shallow(v);
  // Containers still to fill: their source and their (already placed, so address-stable) target. An
  // array's elements are sized before they are filled and an object's members are map nodes, so a
  // target's address survives while its siblings are added.
  std::vector<std::pair<const JsonValue*, nlohmann::json*>> pending{{&v, &root}};
  while (!pending.empty()) {
    auto [src, dst] = pending.back();
    pending.pop_back();
    if (src->is_array()) {
      const auto& items = src->as_array();
      auto& out = dst->get_ref<nlohmann::json::array_t&>();
      out.resize(items.size());
      for (std::size_t i = 0; i < items.size(); ++i) {
        out[i] = shallow(items[i]);
        if (items[i].is_array() || items[i].is_object()) pending.emplace_back(&items[i], &out[i]);
      }
    } else if (src->is_object()) {
      const auto& members = src->as_object();
      // Only the last member of a repeated key is converted.
      std::unordered_map<std::string_view, std::size_t> last;
      for (std::size_t m = 0; m < members.size(); ++m) last[members[m].first] = m;
      auto& out = dst->get_ref<nlohmann::json::object_t&>();
      for (std::size_t m = 0; m < members.size(); ++m) {
        const auto& [key, item] = members[m];
        if (last[key] != m) continue;
        nlohmann::json& slot = out[key];
        slot = shallow(item);
        if (item.is_array() || item.is_object()) pending.emplace_back(&item, &slot);
      }
    }
  }
  return root;
}

}  // namespace zz::util
