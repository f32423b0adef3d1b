#include "app/rtc_support/platform_lines.h"

#include "app/rtc_support/key_value_line.h"

namespace velmora::app {

std::wstring FormatAdapterList(const vykrtc::PlatformProbeReport& report) {
  if (report.adapters.empty()) return L"none";
  std::wstring list;
  for (size_t index = 0; index < report.adapters.size(); ++index) {
    const auto& adapter = report.adapters[index];
    if (index > 0) list += L"||";
    list += L"#" + std::to_wstring(index) + L":" + Utf8ToWide(adapter.description) + L" vendor=" +
            std::to_wstring(adapter.vendor_id) + L" device=" + std::to_wstring(adapter.device_id) + L" driver=" +
            Utf8ToWide(adapter.driver_version) + L" software=" + (adapter.software ? L"1" : L"0");
  }
  return list;
}

std::wstring FormatPlatformReportLine(const std::wstring& tag, const vykrtc::RuntimeDiagnostics& diagnostics) {
  const vykrtc::PlatformProbeReport& report = diagnostics.probe_report;
  return KeyValueLine(tag)
      .Text(L"dxdiag_status", report.dxdiag_status)
      .Text(L"dxdiag_path", report.dxdiag_path)
      .Flag(L"intel_present", report.intel_adapter_present)
      .Text(L"intel_model", report.intel_adapter_description)
      .Text(L"intel_driver", report.intel_driver_version)
      .Raw(L"adapters", FormatAdapterList(report))
      .Take();
}

std::wstring FormatPlatformHevcLine(const std::wstring& tag, const vykrtc::RuntimeDiagnostics& diagnostics) {
  // The H.265 back ends of this platform: FFmpeg in software and VA-API.
  const vykrtc::PlatformProbeReport& report = diagnostics.probe_report;
  return KeyValueLine(tag)
      .Flag(L"ffmpeg_software_available", report.ffmpeg_software_available)
      .Text(L"ffmpeg_software_diag", report.ffmpeg_software_detail)
      .Flag(L"vaapi_available", report.vaapi_available)
      .Text(L"vaapi_diag", report.vaapi_detail)
      .Take();
}

}  // namespace velmora::app
