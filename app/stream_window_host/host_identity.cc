#include "app/stream_window_host/host_identity.h"

#include "app/foundation/product_identity.h"
#include "base/text_conversion.h"

namespace velmora::app::stream_window_host {

const std::wstring& BuildLabel() {
  static const std::wstring label = Utf8ToWide(__DATE__ " " __TIME__);
  return label;
}

const std::wstring& DefaultWindowTitle() {
  static const std::wstring title = FormatTitleWithTag(BuildLabel());
  return title;
}

}  // namespace velmora::app::stream_window_host
