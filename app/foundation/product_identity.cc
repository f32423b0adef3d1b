#include "app/foundation/product_identity.h"

#include <sys/utsname.h>

#include "base/install_root.h"
#include "base/text_conversion.h"

namespace velmora::app {

const wchar_t* GetProductTitle() { return L"VYK云手机"; }

const wchar_t* GetControlPanelTitle() { return L"实时控制面板"; }

std::wstring FormatTitleWithTag(const std::wstring& tag) {
  if (tag.empty()) return GetProductTitle();
  return std::wstring(GetProductTitle()) + L" [" + tag + L"]";
}

std::wstring FormatTitleWithStatus(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return GetProductTitle();
  return std::wstring(GetProductTitle()) + L" (" + text + L")";
}

std::wstring AppVersionName() { return L"1.48"; }

int AppVersionCode() { return 148; }

bool IsWindows7() { return false; }

std::wstring KernelDescription() {
  utsname name{};
  if (::uname(&name) != 0) return L"(unknown)";
  return Utf8ToWide(std::string(name.sysname) + " " + name.release + " " + name.machine);
}

std::wstring ExecutablePathOrUnknown() {
  std::wstring path = ExecutablePath();
  return path.empty() ? std::wstring(L"(unknown)") : path;
}

}  // namespace velmora::app
