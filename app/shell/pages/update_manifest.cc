#include "app/shell/pages/update_manifest.h"

#include <nlohmann/json.hpp>

#include "base/json_reading.h"
#include "base/normalization.h"
#include "app/foundation/product_identity.h"
#include "base/text_conversion.h"
#include "app/service_calls/service_call.h"

namespace velmora::app {
namespace {

using nlohmann::json;

std::wstring TrimmedWide(const std::string& utf8) { return TrimWide(Utf8ToWideOrEmpty(utf8)); }

bool IsSafeNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

std::string ReplaceUnsafeBytes(std::string text) {
  for (char& c : text) {
    if (!IsSafeNameByte(static_cast<unsigned char>(c))) c = '_';
  }
  return text;
}

std::string TwoDigits(std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

bool ShellAppUpdateInfo::IsForced() const {
  return force || (min_support_version_code >= 1 && AppVersionCode() < min_support_version_code);
}

std::wstring FormatVersionCode(std::int64_t code) {
  if (code <= 0) return L"0.00";
  return Utf8ToWide(std::to_string(code / 100) + "." + TwoDigits(code % 100));
}

std::wstring UpdateVersionText(const ShellAppUpdateInfo& info) {
  return info.version_name.empty() ? FormatVersionCode(info.version_code) : info.version_name;
}

std::wstring Utf8ToWideOrEmpty(const std::string& text) {
  try {
    return Utf8ToWideOrThrow(text);
  } catch (const std::exception&) {
    return {};
  }
}

bool IsHttpSuccess(int status) { return status >= 200 && status <= 299; }

std::wstring HttpStatusErrorText(int status) { return L"请求失败，状态码 " + std::to_wstring(status); }

std::optional<ShellAppUpdateInfo> ParseShellAppUpdateManifest(const std::string& body, std::wstring* error) {
  const json manifest = json::parse(body, nullptr, false, false);
  if (!manifest.is_object()) {
    if (error != nullptr) *error = L"更新信息格式错误。";
    return std::nullopt;
  }
  ShellAppUpdateInfo info;
  info.version_code = MemberInt64(manifest, "version_code");
  info.version_name = TrimmedWide(manifest.value("version_name", std::string()));
  info.download_url = TrimAsciiWhitespace(manifest.value("installer_url", std::string()));
  if (info.download_url.empty()) info.download_url = TrimAsciiWhitespace(manifest.value("exe_url", std::string()));
  info.sha256 = TrimAsciiWhitespace(manifest.value("installer_sha256", std::string()));
  if (info.sha256.empty()) info.sha256 = TrimAsciiWhitespace(manifest.value("exe_sha256", std::string()));
  info.size = MemberInt64(manifest, "installer_size");
  if (info.size < 1) info.size = MemberInt64(manifest, "exe_size");
  info.force = manifest.value("force", false);
  info.min_support_version_code = MemberInt64(manifest, "min_support_version_code");
  info.title = TrimmedWide(manifest.value("title", std::string("发现新版本")));
  if (info.title.empty()) info.title = L"发现新版本";
  info.package_name = TrimAsciiWhitespace(manifest.value("package_name", std::string()));
  const auto notes = manifest.find("notes");
  if (notes != manifest.end() && notes->is_array()) {
    for (const json& note : *notes) {
      if (!note.is_string()) continue;
      std::wstring text = TrimmedWide(note.get<std::string>());
      if (!text.empty()) info.notes.push_back(std::move(text));
    }
  }
  if (info.version_code <= 0 || info.download_url.empty()) {
    if (error != nullptr) *error = L"更新信息缺少版本号或下载地址。";
    return std::nullopt;
  }
  return info;
}

bool IsUpdateOfferedTo(const ShellAppUpdateInfo& info, std::int64_t current_version_code) {
  return (info.package_name.empty() || info.package_name == kShellAppPackageName) &&
         info.version_code > current_version_code;
}

std::wstring FormatPackageSize(std::int64_t bytes) {
  if (bytes <= 0) return L"未知大小";
  if (bytes < 1024) return std::to_wstring(bytes) + L" B";
  if (bytes < 1'048'576) return std::to_wstring(bytes / 1024) + L" KB";
  return std::to_wstring(bytes / 1'048'576) + L"." + std::to_wstring(bytes % 1'048'576 * 10 / 1'048'576) + L" MB";
}

std::wstring BuildUpdateOfferText(const ShellAppUpdateInfo& info) {
  std::wstring text = L"发现新版本：" + UpdateVersionText(info) + L"\n安装包大小：" + FormatPackageSize(info.size);
  if (!info.notes.empty()) {
    text += L"\n\n更新内容：";
    for (const std::wstring& note : info.notes) text += L"\n· " + note;
  }
  text += info.IsForced() ? L"\n\n当前版本需要更新后继续使用。点击确定后开始下载更新。" : L"\n\n是否现在下载更新？";
  return text;
}

std::wstring BuildUpdateDownloadedText(const ShellAppUpdateInfo& info, const std::wstring& path) {
  return L"新版本 " + UpdateVersionText(info) + L" 已下载并通过校验。\n\n安装包位置：" + path +
         L"\n\n此平台不支持自动安装，请手动安装。";
}

std::string InstallerFileNameFromUrl(const std::string& url) {
  std::string text = TrimAsciiWhitespace(url);
  text = text.substr(0, text.find_first_of("#?"));
  const std::size_t slash = text.find_last_of("/\\");
  if (slash != std::string::npos) text = text.substr(slash + 1);
  text = ReplaceUnsafeBytes(std::move(text));
  if (text.size() < 4) return {};
  std::string tail = text.substr(text.size() - 4);
  for (char& c : tail) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return tail == ".exe" ? text : std::string();
}

std::string InstallerVersionLabel(const std::wstring& version_name, std::int64_t version_code) {
  std::string label;
  try {
    label = WideToUtf8OrThrow(version_name);
  } catch (const std::exception&) {
    label.clear();
  }
  if (label.empty()) label = std::to_string(version_code);
  return ReplaceUnsafeBytes(std::move(label));
}

std::string InstallerFileName(const ShellAppUpdateInfo& info) {
  std::string name = InstallerFileNameFromUrl(info.download_url);
  if (name.empty()) name = "korvel_" + InstallerVersionLabel(info.version_name, info.version_code) + ".exe";
  return name;
}

}  // namespace velmora::app
