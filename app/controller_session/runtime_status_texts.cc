#include "app/controller_session/runtime_status_texts.h"

#include <utility>

#include "app/foundation/product_identity.h"
#include "base/text_conversion.h"

namespace velmora::app {

RuntimeStatusTexts DescribeRuntimeStatus(const ControllerRuntimeStatus& status) {
  std::wstring message = status.message;
  const auto titled = [](const wchar_t* suffix, std::wstring detail) {
    return RuntimeStatusTexts{FormatTitleWithStatus(suffix), std::move(detail)};
  };
  switch (static_cast<unsigned>(status.kind)) {
    case 0: return titled(L"Loading", L"Loading controller configuration...");
    case 1: return titled(L"Bootstrap", L"Creating cloud session and fetching edge route...");
    case 2: return titled(L"Signaling", L"Connecting to edge signaling...");
    case 3: return titled(L"Negotiating", std::move(message));
    case 4: return titled(L"Live", L"Connected. Waiting for first frame...");
    case 5: return titled(L"Connected", L"Transport connected. Waiting for first frame...");
    case 7: return titled(L"Failed", std::move(message));
    case 8: return {GetProductTitle(), L"已切换到其他端，当前画面已关闭"};
    case 9: return titled(L"Edge Error", std::move(message));
    case 10: return titled(L"Session Error", std::move(message));
    case 11: return titled(L"Signaling", std::move(message));
    default: return {GetProductTitle(), std::move(message)};  // 6 and unknown kinds
  }
}

std::wstring DiagnosticsEventText(const ControllerDiagnosticsEvent& event) { return event.text; }

std::wstring Utf8ToWideOrPlaceholder(const std::string& text) {
  if (text.empty()) return {};
  std::wstring wide = Utf8ToWide(text);
  if (wide.empty()) return L"(utf8 conversion failed)";
  return wide;
}

}  // namespace velmora::app
