#pragma once
// Reading the items of a list reply. One malformed item (a member of the
// wrong type) is left out instead of failing the whole list: the other
// items are still good, and the user would otherwise see none of them.

#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::service_detail {

// Appends parse(item) for each object item of `array` for which keep()
// holds; items that are no object, or whose parse throws a JSON error, are
// skipped. Returns how many items were skipped as malformed.
template <typename Record, typename Parse, typename Keep>
int AppendObjectItems(const nlohmann::json& array, std::vector<Record>* list, Parse parse, Keep keep) {
  int malformed = 0;
  list->reserve(list->size() + array.size());
  for (const nlohmann::json& item : array) {
    if (!item.is_object()) continue;
    try {
      Record record = parse(item);
      if (keep(record)) list->push_back(std::move(record));
    } catch (const nlohmann::json::exception&) {
      ++malformed;
    }
  }
  return malformed;
}

template <typename Record, typename Parse>
int AppendObjectItems(const nlohmann::json& array, std::vector<Record>* list, Parse parse) {
  return AppendObjectItems(array, list, parse, [](const Record&) { return true; });
}

}  // namespace velmora::service_detail
