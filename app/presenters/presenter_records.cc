#include "app/presenters/presenter_records.h"

namespace velmora::presenters {

const char* PresenterKindName(PresenterKind kind) {
  return kind == PresenterKind::kOpenGl ? "opengl" : "software";
}

bool RequiresRendererRecovery(std::wstring_view failure) {
  // The swap-chain and device texts are kept so that a failure text written
  // by another renderer in that style is judged the same way.
  static constexpr std::wstring_view kMarkers[] = {
      L"interactive_desktop_unavailable",
      L"swapchain_present_failed",
      L"create_swapchain_for_hwnd_failed",
      L"ensure_device_resources_failed",
      L"render_fence_signal_failed",
      L"DXGI_ERROR_DEVICE",
      L"0x887A",
      L"gl_context_lost",
      L"gl_make_current_failed",
      L"gl_create_context_failed",
      L"gl_swap_failed",
  };
  for (std::wstring_view marker : kMarkers) {
    if (failure.find(marker) != std::wstring_view::npos) return true;
  }
  return false;
}

}  // namespace velmora::presenters
