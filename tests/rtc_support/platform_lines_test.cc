#include "app/rtc_support/platform_lines.h"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

vykrtc::RuntimeDiagnostics TwoAdapters() {
  vykrtc::RuntimeDiagnostics diagnostics;
  diagnostics.probe_report.dxdiag_status = "written";
  diagnostics.probe_report.dxdiag_path = "/tmp/logs/dxdiag.txt";
  vykrtc::PlatformAdapterInfo llvmpipe;
  llvmpipe.description = "llvmpipe (LLVM 15.0.6, 256 bits)";
  llvmpipe.vendor_id = 0x10005;
  llvmpipe.software = true;
  vykrtc::PlatformAdapterInfo intel;
  intel.description = "Intel UHD 630";
  intel.vendor_id = 0x8086;
  intel.device_id = 0x3e92;
  intel.driver_version = "Mesa 22.3.6";
  diagnostics.probe_report.adapters = {llvmpipe, intel};
  diagnostics.probe_report.intel_adapter_present = true;
  diagnostics.probe_report.intel_adapter_description = "Intel UHD 630";
  diagnostics.probe_report.intel_driver_version = "Mesa 22.3.6";
  return diagnostics;
}

TEST(PlatformLinesTest, ReportLineUnderEitherTag) {
  vykrtc::RuntimeDiagnostics diagnostics;
  diagnostics.probe_report.dxdiag_status = "written";
  diagnostics.probe_report.dxdiag_path = "/tmp/logs/dxdiag.txt";
  EXPECT_EQ(FormatPlatformReportLine(L"[platform]", diagnostics),
            L"[platform] dxdiag_status=written dxdiag_path=/tmp/logs/dxdiag.txt intel_present=0 intel_model= "
            L"intel_driver=unknown adapters=none");
  EXPECT_EQ(FormatPlatformReportLine(L"[thumb] platform", TwoAdapters()),
            L"[thumb] platform dxdiag_status=written dxdiag_path=/tmp/logs/dxdiag.txt intel_present=1 "
            L"intel_model=Intel UHD 630 intel_driver=Mesa 22.3.6 adapters="
            L"#0:llvmpipe (LLVM 15.0.6, 256 bits) vendor=65541 device=0 driver=unknown software=1||"
            L"#1:Intel UHD 630 vendor=32902 device=16018 driver=Mesa 22.3.6 software=0");
}

TEST(PlatformLinesTest, HevcLineUnderEitherTag) {
  vykrtc::RuntimeDiagnostics diagnostics;
  diagnostics.probe_report.ffmpeg_software_available = true;
  diagnostics.probe_report.ffmpeg_software_detail = "hevc decoder found";
  diagnostics.probe_report.vaapi_detail = "no render node";
  EXPECT_EQ(FormatPlatformHevcLine(L"[platform-hevc]", diagnostics),
            L"[platform-hevc] ffmpeg_software_available=1 ffmpeg_software_diag=hevc decoder found "
            L"vaapi_available=0 vaapi_diag=no render node");
  diagnostics.probe_report.vaapi_detail.clear();
  EXPECT_EQ(FormatPlatformHevcLine(L"[thumb] platform_hevc", diagnostics),
            L"[thumb] platform_hevc ffmpeg_software_available=1 ffmpeg_software_diag=hevc decoder found "
            L"vaapi_available=0 vaapi_diag=");
}

}  // namespace
}  // namespace velmora::app
