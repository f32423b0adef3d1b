#pragma once
// The texts the shell's painters draw, prepared by the control sync so that
// painting only reads. Each sync rewrites the texts of the current view; the
// other view's keep their last values.

#include <array>
#include <string>

namespace velmora::app {

struct ShellPageTexts {
  // Sign-in card.
  std::wstring login_title;
  std::wstring login_subtitle;
  std::wstring phone_label;
  std::wstring password_label;
  std::wstring sms_code_label;
  std::wstring password_mode_label;
  std::wstring sms_mode_label;
  std::wstring send_code_label;
  std::wstring remember_label;
  std::wstring login_message;  // the hint under the sign-in button

  // Dashboard frame and device page.
  std::wstring brand_text;
  std::array<std::wstring, 6> nav_labels;
  std::wstring filter_title;
  std::wstring device_list_title;
  std::wstring search_cue;
  std::wstring search_button_label;
  std::array<std::wstring, 3> list_tab_labels;
  std::array<std::wstring, 7> toolbar_labels;

  // Cloud drive.
  std::wstring disk_banner_title;
  std::wstring disk_banner_text;
  std::wstring transfer_card_title;
  std::wstring transfer_hint;
  std::wstring choose_devices_label;
  std::wstring upload_button_label;
  std::wstring push_panel_title;
  std::wstring push_panel_summary;
  std::wstring push_panel_empty_text;
  std::wstring push_panel_skipped_text;
  std::wstring notes_title;
  std::array<std::wstring, 3> notes_lines;
  std::wstring library_title;
  std::wstring library_subtitle;
  std::wstring library_empty_text;
  std::wstring push_button_label;
  std::wstring delete_button_label;

  // Notices and the device page's empty list.
  std::wstring notices_title;
  std::wstring notices_subtitle;
  std::wstring notices_empty_text;
  std::wstring device_list_empty_text;
};

}  // namespace velmora::app
