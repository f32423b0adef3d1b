#pragma once
// The update manifest: its record, how it is read, whether it offers an
// update to this client, and the texts that present an offer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {

inline constexpr char kShellAppPackageName[] = "velmora_windows_native";

struct ShellAppUpdateInfo {
  std::int64_t version_code = 0;
  std::wstring version_name;
  std::string download_url;
  std::string sha256;  // hexadecimal, either case
  std::int64_t size = 0;
  bool force = false;
  std::int64_t min_support_version_code = 0;
  std::wstring title;
  std::vector<std::wstring> notes;
  std::string package_name;

  // Forced by the manifest, or this client is older than it still supports.
  bool IsForced() const;
};

// "0.00" for 0 or less, else code / 100, ".", code % 100 in two digits.
std::wstring FormatVersionCode(std::int64_t code);
// The version name, else FormatVersionCode of the code.
std::wstring UpdateVersionText(const ShellAppUpdateInfo& info);

// Utf8ToWideOrThrow, with an empty text for anything it refuses.
std::wstring Utf8ToWideOrEmpty(const std::string& text);
bool IsHttpSuccess(int status);
// "请求失败，状态码 " and the status.
std::wstring HttpStatusErrorText(int status);

// A record, or nothing with the reason in `error` ("更新信息格式错误。",
// "更新信息缺少版本号或下载地址。"). A member of the wrong JSON type throws
// the JSON library's type error.
std::optional<ShellAppUpdateInfo> ParseShellAppUpdateManifest(const std::string& body, std::wstring* error);

// Our package (or none named) and a newer version than this client's.
bool IsUpdateOfferedTo(const ShellAppUpdateInfo& info, std::int64_t current_version_code);

// "未知大小", "N B", "N KB" or "N.N MB".
std::wstring FormatPackageSize(std::int64_t bytes);
std::wstring BuildUpdateOfferText(const ShellAppUpdateInfo& info);
// What the user is told once the package is verified: where it lies and
// that it is to be installed by hand.
std::wstring BuildUpdateDownloadedText(const ShellAppUpdateInfo& info, const std::wstring& path);

// The address's last segment when it names a ".exe" file (characters other
// than letters, digits, "-", "." and "_" become "_"), else empty.
std::string InstallerFileNameFromUrl(const std::string& url);
// The version name (else the code) with the same replacement.
std::string InstallerVersionLabel(const std::wstring& version_name, std::int64_t version_code);
// InstallerFileNameFromUrl, else "korvel_<label>.exe".
std::string InstallerFileName(const ShellAppUpdateInfo& info);

}  // namespace velmora::app
