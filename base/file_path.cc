/*
 * Converts paths both ways through the text conversions, so ill-formed bytes become U+FFFD and do
 * not round-trip.
 */
#include "base/file_path.h"

#include "base/text_conversion.h"

namespace velmora::app {

std::filesystem::path FileSystemPath(const std::wstring& path) {
  return std::filesystem::path(WideToUtf8(path));
}

std::wstring WidePath(const std::filesystem::path& path) { return Utf8ToWide(path.native()); }

}  // namespace velmora::app
