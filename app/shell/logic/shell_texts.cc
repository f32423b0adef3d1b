#include "app/shell/logic/shell_texts.h"

#include "base/text_conversion.h"
#include "app/shell/logic/device_filter.h"
#include "app/shell/logic/device_selection.h"
#include "app/shell/pages/push_targets.h"
#include "app/shell_state/shell_state.h"

namespace velmora::app {
namespace {

std::wstring Num(std::int64_t value) { return std::to_wstring(value); }

void SyncSignInTexts(ShellState& state, ShellControlStates& controls) {
  ShellPageTexts& t = state.page_texts;
  t.login_title = L"登 录";
  t.login_subtitle = L"使用 VYK云手机账号继续 · 工作空间";
  t.phone_label = L"手机号";
  t.password_label = L"密码";
  t.sms_code_label = L"验证码";
  t.password_mode_label = L"账号密码";
  t.sms_mode_label = L"短信验证码";
  t.send_code_label = L"发送验证码";
  t.remember_label = L"记住密码";
  t.login_message = LoginHintText(state);
  const ShellRuntimeState& runtime = *state.runtime;
  controls.login_controls_enabled =
      !(runtime.exit_in_progress || runtime.logout_in_progress) && !runtime.sign_in_pending;
  controls.password_mode_text = t.password_mode_label;
  controls.sms_mode_text = t.sms_mode_label;
  controls.send_code_text = t.send_code_label;
  controls.remember_text = t.remember_label;
  controls.login_button_text =
      runtime.sign_in_pending ? L"登录中..." : (state.login_mode == 1 ? L"短信登录 / 注册" : L"进入系统");
}

void SyncDashboardTexts(ShellState& state, ShellControlStates& controls) {
  ShellPageTexts& t = state.page_texts;
  t.brand_text = L"VYK\n云手机";
  t.nav_labels = {L"云机", L"代理IP", L"云空间", L"激活码", L"公告", L"个人中心"};
  if (static_cast<std::uint32_t>(state.active_page) >= 6) state.active_page = kDevicePage;
  RebuildDeviceFilter(&state);
  t.filter_title = L"设备筛选";
  t.search_cue = L"搜索设备名称/ID/分组";
  t.search_button_label = L"搜索";
  t.list_tab_labels = {L"全部", L"授权", L"分组"};
  if (static_cast<std::uint32_t>(state.device_list_tab) >= 3) state.device_list_tab = kAllDevicesTab;
  t.device_list_title = BuildDeviceListTitle(state);
  t.device_list_empty_text = DeviceListEmptyText(state);
  t.toolbar_labels = {SelectAllButtonLabel(state), L"反选", L"已选 " + Num(SelectedDeviceCount(state)),
                      MultiSelectButtonLabel(state), L"旋转缩略图", L"批量命令", L"同步控制"};

  const CloudDiskTargetTexts disk = BuildCloudDiskTargetTexts(state);
  t.disk_banner_title = L"云盘文件传输";
  t.disk_banner_text = L"上传后可批量推送到当前已选中的在租云手机。";
  t.transfer_card_title = L"传输控制";
  t.transfer_hint = disk.transfer_hint;
  t.choose_devices_label = disk.choose_devices_button;
  t.upload_button_label = disk.upload_button;
  t.push_panel_title = disk.panel_title;
  t.push_panel_summary = disk.panel_hint;
  t.push_panel_empty_text = disk.panel_empty;
  t.push_panel_skipped_text = disk.panel_skipped;
  t.notes_title = L"操作说明";
  t.notes_lines = {L"上传后会保存在云盘文件库，可重复推送。", L"推送仅下发到已选中的在租设备。",
                   L"刷新按钮可重新拉取网盘文件列表。"};
  t.library_title = L"网盘文件库";
  t.library_subtitle = L"支持批量推送、删除。";
  t.library_empty_text = L"暂无文件，先上传安装包或压缩包。";
  t.push_button_label = disk.push_button;
  t.delete_button_label = disk.delete_button;
  t.notices_title = L"系统公告";
  t.notices_subtitle = L"查看后台发布的维护、产品和服务提醒。";
  t.notices_empty_text = L"暂无公告";

  state.header_style = state.multi_select ? 3 : 2;
  const ShellRuntimeState& runtime = *state.runtime;
  controls.refresh_text = runtime.refresh_pending ? L"刷新中..." : L"刷新";
  controls.logout_text = L"退出登录";
  if (runtime.exit_in_progress || runtime.logout_in_progress || runtime.session_token.empty()) {
    controls.refresh_enabled = false;
    controls.logout_enabled = false;
  } else {
    controls.logout_enabled = true;
    controls.refresh_enabled =
        !runtime.refresh_pending && !(state.active_page == 2 && runtime.cloud_disk_op_pending);
  }
}

}  // namespace

ShellControlStates SyncPageTexts(ShellState* state) {
  ShellControlStates controls;
  if (state == nullptr) return controls;
  if (state->active_view != kSignInView) {
    SyncDashboardTexts(*state, controls);
  } else {
    SyncSignInTexts(*state, controls);
  }
  return controls;
}

std::wstring LoginHintText(const ShellState& state) {
  const std::wstring& status = state.status_text;
  if (status == L"请输入手机号和密码登录。" || status == L"请输入手机号并获取验证码登录。") return {};
  return status;
}

std::wstring PageTitleText(std::int32_t page) {
  switch (page) {
    case 1: return L"代理IP";
    case 2: return L"云空间";
    case 3: return L"激活中心";
    case 4: return L"系统公告";
    case 5: return L"个人中心";
    default: return L"云机控制台";
  }
}

std::wstring PageSubtitleText(const ShellState& state) {
  switch (state.active_page) {
    case 1: return L"代理 IP 功能入口。";
    case 2: return L"上传、推送和管理当前账号的云盘文件。";
    case 3: return L"新开、续费和授权入口集中在这里。";
    case 4: return L"查看后台发布的系统公告。";
    case 5: return L"账号设置和常用个人功能。";
    default:
      return L"共 " + Num(static_cast<std::int64_t>(state.account.devices.size())) + L" 台设备 · 多选 " +
             Num(SelectedDeviceCount(state)) + L" 台";
  }
}

std::wstring FormatFileSize(std::int64_t bytes) {
  if (bytes <= 0) return L"0 B";
  if (bytes < 1024) return Num(bytes) + L" B";
  if (bytes < 1048576) return Num(bytes >> 10) + L" KB";
  if (bytes >= 1073741824) return Num(bytes >> 30) + L" GB";
  return Num(bytes >> 20) + L" MB";
}

std::wstring FormatCloudFileInfo(const CloudFileRecord& file) {
  std::wstring info = FormatFileSize(file.file_size);
  if (!file.created_at.empty()) info += L"  ·  " + file.created_at;
  return info;
}

std::wstring FormatAdbCommandResult(bool ok, const std::wstring& text, const std::wstring& executor,
                                    std::int32_t duration_ms) {
  std::wstring result = ok ? L"命令执行完成。" : L"命令执行失败。";
  if (!executor.empty()) result += L"\n执行节点：" + executor;
  if (duration_ms > 0) result += L"\n耗时：" + Num(duration_ms) + L" ms";
  if (!text.empty()) result += L"\n\n" + text;
  return result;
}

std::wstring ResolveServiceUrl(const ShellState& state, const std::wstring& url) {
  if (url.empty() || url.rfind(L"http://", 0) == 0 || url.rfind(L"https://", 0) == 0 || url[0] != L'/') return url;
  std::wstring base = Utf8ToWide(state.prefs.api_base_url);
  while (!base.empty() && base.back() == L'/') base.pop_back();
  return base + url;
}

bool IsWebUrl(const std::wstring& url) {
  auto scheme_length = [&url]() -> std::size_t {
    for (const std::wstring prefix : {L"http://", L"https://"}) {
      if (url.size() < prefix.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < prefix.size() && same; ++i) same = (url[i] >= L'A' && url[i] <= L'Z' ? url[i] - L'A' + L'a' : url[i]) == prefix[i];
      if (same) return prefix.size();
    }
    return 0;
  };
  const std::size_t start = scheme_length();
  if (start == 0) return false;
  // Spaces and control characters would be read differently by the browser
  // than by this check.
  for (wchar_t c : url) {
    if (c <= L' ' || c == 0x7f) return false;
  }
  const std::size_t end = url.find_first_of(L"/?#", start);
  std::wstring authority = url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
  if (const std::size_t at = authority.rfind(L'@'); at != std::wstring::npos) authority.erase(0, at + 1);
  if (authority.empty()) return false;
  std::size_t host_end = authority.find(L':');
  if (authority[0] == L'[') {
    host_end = authority.find(L']');
    if (host_end == std::wstring::npos) return false;
    ++host_end;
    if (host_end < authority.size() && authority[host_end] != L':') return false;
  }
  if (host_end == 0) return false;
  if (host_end == std::wstring::npos) return true;
  for (std::size_t i = host_end + 1; i < authority.size(); ++i) {
    if (authority[i] < L'0' || authority[i] > L'9') return false;
  }
  return true;
}

}  // namespace velmora::app
