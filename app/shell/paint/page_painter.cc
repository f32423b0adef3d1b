#include <QPainter>

#include "base/normalization.h"
#include "app/foundation/product_identity.h"
#include "app/shell/logic/device_helpers.h"
#include "app/shell/pages/push_targets.h"
#include "app/shell/logic/shell_texts.h"
#include "app/shell/paint/shell_paint.h"
#include "app/shell/paint/shell_palette.h"
#include "app/shell/paint/shell_painters.h"
#include "app/shell_state/shell_state.h"

namespace velmora::app {
namespace {

using namespace palette;

struct AccountTile {
  const wchar_t* title;
  const wchar_t* subtitle;
  ColorRef border;
};

constexpr AccountTile kAccountTiles[12] = {
    {L"购买设备", L"新开云手机", kCardBorder},       {L"续费设备", L"延长已有设备", kCardBorder},
    {L"激活码", L"新开/续费兑换", kCardBorder},      {L"授权码", L"兑换授权设备", kCardBorder},
    {L"授权/转移", L"生成授权码/转移", 0xDED4F3},    {L"我的订单", L"查看支付状态", kCardBorder},
    {L"授权记录", L"管理授权时间", kCardBorder},     {L"修改密码", L"更新登录密码", 0xDED4F3},
    {L"实名认证", L"当前开发中", kCardBorder},       {L"邮箱绑定", L"当前开发中", kCardBorder},
    {L"网络优化", nullptr, 0xDED4F3},                {L"联系客服", L"打开客服二维码", kCardBorder},
};

void DrawDotGrid(QPainter& painter, const ShellRect& rect, std::int32_t d) {
  const std::int32_t p = ScaleForDpi(30, d);
  const std::int32_t size = std::max(1, ScaleForDpi(2, d));
  if (p <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ToQColor(0xE3DCFF));
  for (std::int32_t y = rect.top + p / 2; y < rect.bottom; y += p) {
    for (std::int32_t x = rect.left + p / 2; x < rect.right; x += p) painter.drawEllipse(QRect(x, y, size, size));
  }
  painter.restore();
}

void DrawLoginFieldFrame(QPainter& painter, const ShellRect& rect, std::int32_t d, bool focused) {
  if (rect.IsEmpty()) return;
  FillRoundRect(painter, rect, focused ? 0xFDFCFF : kWhite, focused ? 0x8E79F4 : 0xDFD8F3, ScaleForDpi(16, d));
}

void DrawLoginFieldIcon(QPainter& painter, const ShellRect& rect, std::int32_t d, int kind, bool focused) {
  if (rect.IsEmpty()) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(ToQColor(focused ? 0x634BDB : 0x9587C4), std::max(1, ScaleForDpi(2, d))));
  painter.setBrush(Qt::NoBrush);
  auto S = [d](int v) { return ScaleForDpi(v, d); };
  const int s = S(16);
  const int x = rect.left + S(14);
  const int y = rect.top + (rect.Height() - s) / 2;
  const int right = x + s;
  const int bottom = y + s;
  if (kind == 0) {
    painter.drawRoundedRect(QRect(x + S(2), y, right - S(2) - (x + S(2)) - 1, bottom - y - 1), S(2), S(2));
    painter.drawLine(x + s / 2 - S(1), bottom - S(3), x + s / 2 + S(1), bottom - S(3));
  } else if (kind == 1) {
    painter.drawRoundedRect(QRect(x + S(1), y + s / 3, right - S(1) - (x + S(1)) - 1, bottom - (y + s / 3) - 1),
                            S(2), S(2));
    painter.drawEllipse(QRect(x + S(3), y, right - S(3) - (x + S(3)) - 1, s / 3 + S(7) - 1));
  } else {
    painter.drawLine(x, y + S(4), right - 1, y + S(4));
    painter.drawLine(x, y + S(8), right - 1, y + S(8));
    painter.drawLine(x, y + S(12), x + S(10) - 1, y + S(12));
  }
  painter.restore();
}

void DrawCloudDiskStatBox(QPainter& painter, const ShellRect& box, std::int32_t d, const std::wstring& value,
                          const wchar_t* label, const ShellFonts& fonts) {
  auto S = [d](int v) { return ScaleForDpi(v, d); };
  FillRoundRect(painter, box, kWhite, 0xE8E0EE, S(12));
  DrawTextInRect(painter, {box.left, box.top + S(8), box.right, box.top + S(32)}, value, kTitleText,
                 kFormatLineCentred, fonts.body);
  DrawTextInRect(painter, {box.left, box.top + S(32), box.right, box.bottom - S(6)}, label, kSecondaryText,
                 kFormatLineCentred, fonts.small);
}

const CloudFileRecord* FindCloudFile(const std::vector<CloudFileRecord>& files, std::int64_t id) {
  for (const CloudFileRecord& file : files) {
    if (file.id == id) return &file;
  }
  return nullptr;
}

}  // namespace

void PaintLoginView(QPainter& painter, const ShellRect& client, const ShellPaintContext& c) {
  const ShellState& s = *c.state;
  const ShellFrameRects& f = s.frame;
  const ShellPageTexts& t = s.page_texts;
  const std::int32_t d = c.dpi;
  auto S = [d](int v) { return ScaleForDpi(v, d); };
  FillVerticalGradient(painter, client, 0xF8F6FF, 0xEEE9FF);
  DrawDotGrid(painter, client, d);
  if (f.login_card_rect.IsEmpty()) return;
  DrawSoftShadow(painter, f.login_card_rect, S(30), S(12));
  FillRoundRect(painter, f.login_card_rect, kWhite, 0xDFD8F3, S(30));
  if (!f.login_logo_rect.IsEmpty()) {
    FillRoundRect(painter, f.login_logo_rect, 0x5636E8, 0x4626D2, S(12));
    DrawTextInRect(painter, f.login_logo_rect, L"VYK", kWhite, kFormatLineCentred, MakeShellFont(11, 700, d));
  }
  DrawTextInRect(painter, f.login_title_rect, t.login_title, 0x281A5A, kFormatLine, c.fonts->title);
  if (!f.login_subtitle_rect.IsEmpty() && !t.login_subtitle.empty()) {
    const ShellRect& r = f.login_subtitle_rect;
    FillSolidRect(painter, {r.left, r.top + S(2), r.left + S(3), r.bottom - S(2)}, 0xA08EFF);
    DrawTextInRect(painter, {r.left + S(12), r.top, r.right, r.bottom}, t.login_subtitle, 0x56488A, kFormatLine,
                   c.fonts->small);
  }
  DrawLoginFieldFrame(painter, c.phone_edit_rect, d, c.phone_edit_focused);
  DrawLoginFieldIcon(painter, c.phone_edit_rect, d, 0, c.phone_edit_focused);
  DrawLoginFieldFrame(painter, c.second_edit_rect, d, c.second_edit_focused);
  DrawLoginFieldIcon(painter, c.second_edit_rect, d, s.login_mode != 0 ? 2 : 1, c.second_edit_focused);
  DrawTextInRect(painter, f.phone_label_rect, t.phone_label, 0x32236D, kFormatLine, c.fonts->small);
  if (s.login_mode == 0) {
    DrawTextInRect(painter, f.password_label_rect, t.password_label, 0x32236D, kFormatLine, c.fonts->small);
  } else if (s.login_mode == 1) {
    DrawTextInRect(painter, f.sms_code_label_rect, t.sms_code_label, 0x32236D, kFormatLine, c.fonts->small);
  }
  DrawTextInRect(painter, f.login_message_rect, t.login_message, kAccent, kFormatWrap, c.fonts->small);
  if (s.login_mode == 0 && f.remember_row_rect.Width() > 0) {
    const ShellRect& row = f.remember_row_rect;
    DrawTextInRect(painter, {row.right - S(120), row.top, row.right, row.bottom}, L"忘记密码？", 0x573AD4,
                   kFormatLineRight, c.fonts->small);
  }
}

void PaintActivationPage(QPainter& painter, const ShellPaintContext& c) {
  const ShellState& s = *c.state;
  if (s.active_page != 3) return;
  const ShellRect& body = s.frame.content_rect;
  if (body.IsEmpty()) return;
  const std::int32_t d = c.dpi;
  auto S = [d](int v) { return ScaleForDpi(v, d); };
  DrawTextInRect(painter, {body.left, body.top, body.right, body.top + S(30)}, L"激活码中心", kTitleText,
                 kFormatLine, c.fonts->heading);
  DrawTextInRect(painter, {body.left, body.top + S(30), body.right, body.top + S(54)}, L"请选择功能：激活码或授权码",
                 kSecondaryText, kFormatLine, c.fonts->small);
  static constexpr const wchar_t* kGlyphs[] = {L"激", L"授"};
  static constexpr const wchar_t* kTitles[] = {L"激活码", L"授权码"};
  static constexpr const wchar_t* kSubtitles[] = {L"新开/续费设备", L"兑换授权设备"};
  for (std::size_t k = 0; k < 2; ++k) {
    const ShellRect& card = s.frame.page_rects[k];
    if (card.Width() <= S(64) || card.Height() <= S(42)) continue;
    DrawShellCard(painter, card, d, kWhite, 16, 4);
    const std::int32_t circle_top = card.top + (card.Height() - S(34)) / 2;
    const ShellRect circle = {card.left + S(16), circle_top, card.left + S(16) + S(34), circle_top + S(34)};
    FillRoundRectDip(painter, circle, d, kHighlight, kHighlightBorder, 17);
    DrawTextInRect(painter, circle, kGlyphs[k], kAccent, kFormatLineCentred, c.fonts->small);
    const ShellRect title = {circle.right + S(12), card.top + S(18), card.right - S(30), card.top + S(42)};
    DrawTextInRect(painter, title, kTitles[k], kTitleText, kFormatLine, c.fonts->body);
    DrawTextInRect(painter, {title.left, title.bottom + S(2), title.right, title.bottom + S(22)}, kSubtitles[k],
                   kSecondaryText, kFormatLine, c.fonts->small);
    DrawTextInRect(painter, {card.right - S(26), card.top, card.right, card.bottom}, L">", kSecondaryText,
                   kFormatLineCentred, c.fonts->heading);
  }
}

void PaintCloudDiskPage(QPainter& painter, const ShellPaintContext& c) {
  const ShellState& s = *c.state;
  if (s.active_page != 2) return;
  const auto& slot = s.frame.page_rects;
  const ShellPageTexts& t = s.page_texts;
  if (slot[2].Width() < 1 || slot[8].Height() < 1) return;
  const std::int32_t d = c.dpi;
  auto S = [d](int v) { return ScaleForDpi(v, d); };
  FillRoundRect(painter, slot[2], 0xFBF9FF, 0xEBE3F0, S(18));
  FillRoundRect(painter, slot[3], 0xF4F0FF, 0xDFD5F6, S(14));
  DrawTextInRect(painter, slot[3], L"盘", kAccent, kFormatLineCentred, c.fonts->heading);
  DrawTextInRect(painter, slot[4], t.disk_banner_title, kTitleText, kFormatLine, c.fonts->heading);
  DrawTextInRect(painter, slot[5], t.disk_banner_text, kSecondaryText, kFormatWrapVCentred, c.fonts->small);
  const int targets = CountPushTargets(s);
  DrawCloudDiskStatBox(painter, slot[6], d, std::to_wstring(targets), L"目标设备", *c.fonts);
  DrawCloudDiskStatBox(painter, slot[7], d, std::to_wstring(s.cloud_files.size()), L"云盘文件", *c.fonts);
  FillRoundRect(painter, slot[9], kWhite, 0xEAE3ED, S(16));
  FillRoundRect(painter, slot[24], kWhite, 0xEAE3ED, S(16));
  DrawTextInRect(painter, slot[10], t.transfer_card_title, kTitleText, kFormatLine, c.fonts->body);
  DrawTextInRect(painter, slot[11], t.transfer_hint, kSecondaryText, kFormatWrap, c.fonts->small);
  FillRoundRect(painter, slot[12], 0xF8F5FF, 0xDFD5F2, S(12));
  DrawTextInRect(painter, slot[12], t.choose_devices_label, kAccent, kFormatLineCentred, c.fonts->small);
  FillRoundRect(painter, slot[13], kAccent, kAccent, S(12));
  DrawTextInRect(painter, slot[13], t.upload_button_label, kWhite, kFormatLineCentred, c.fonts->small);
  if (c.paint_push_target_panel) c.paint_push_target_panel(painter, c.dpi, s);
  FillRoundRect(painter, slot[19], kWhite, 0xEAE3ED, S(16));
  DrawTextInRect(painter, slot[20], t.notes_title, kTitleText, kFormatLine, c.fonts->body);
  for (std::size_t i = 0; i < 3; ++i) {
    DrawTextInRect(painter, slot[21 + i], t.notes_lines[i], kSecondaryText, kFormatEllipsisLine, c.fonts->small);
  }
  DrawTextInRect(painter, slot[25], t.library_title, kTitleText, kFormatLine, c.fonts->body);
  DrawTextInRect(painter, slot[26], t.library_subtitle, kSecondaryText, kFormatLine, c.fonts->small);
  DrawTextInRect(painter, slot[27], L"共 " + std::to_wstring(s.cloud_files.size()) + L" 个", kSecondaryText,
                 kFormatLineRight, c.fonts->small);
  const ShellFrameRects& f = s.frame;
  if (f.file_row_ids.empty() || f.file_row_rects.empty()) {
    DrawTextInRect(painter, slot[28], t.library_empty_text, kSecondaryText, kFormatLineCentred, c.fonts->body);
    return;
  }
  const bool can_push = targets >= 1;
  const ColorRef push_fill = can_push ? kHighlight : 0xF6F4F8;
  const ColorRef push_border = can_push ? 0xDED4F1 : 0xE7E3EB;
  const ColorRef push_text = can_push ? kAccent : kSecondaryText;
  const std::size_t rows = std::min({f.file_row_ids.size(), f.file_row_rects.size(), f.file_push_button_rects.size(),
                                     f.file_delete_button_rects.size()});
  for (std::size_t i = 0; i < rows; ++i) {
    const ShellRect& row = f.file_row_rects[i];
    const ShellRect& push = f.file_push_button_rects[i];
    FillRoundRect(painter, row, 0xFCFBFF, 0xE9E1EE, S(12));
    const ShellRect name_box = {row.left + S(12), row.top + S(8), push.left - S(10), row.top + S(32)};
    const ShellRect info_box = {name_box.left, name_box.bottom - S(2), name_box.right, row.bottom - S(8)};
    const CloudFileRecord* file = FindCloudFile(s.cloud_files, f.file_row_ids[i]);
    DrawTextInRect(painter, name_box, file != nullptr ? file->file_name : L"未命名文件", kTitleText,
                   kFormatEllipsisLine, c.fonts->small);
    DrawTextInRect(painter, info_box, file != nullptr ? FormatCloudFileInfo(*file) : L"文件信息不可用",
                   kSecondaryText, kFormatEllipsisLine, c.fonts->small);
    FillRoundRect(painter, push, push_fill, push_border, S(10));
    DrawTextInRect(painter, push, t.push_button_label, push_text, kFormatLineCentred, c.fonts->small);
    FillRoundRect(painter, f.file_delete_button_rects[i], kWhite, 0xDED5EF, S(10));
    DrawTextInRect(painter, f.file_delete_button_rects[i], t.delete_button_label, kSecondaryText, kFormatLineCentred,
                   c.fonts->small);
  }
}

void PaintNoticesPage(QPainter& painter, const ShellPaintContext& c) {
  const ShellState& s = *c.state;
  if (s.active_page != 4) return;
  const ShellFrameRects& f = s.frame;
  const ShellPageTexts& t = s.page_texts;
  DrawNoticeCard(painter, f.notices_header_rect, c.dpi, 0xFEFCFB);
  DrawTextInRect(painter, f.notices_title_rect, t.notices_title, kTitleText, kFormatLine, c.fonts->heading);
  DrawTextInRect(painter, f.notices_subtitle_rect, t.notices_subtitle, kSecondaryText, kFormatEllipsisLine,
                 c.fonts->small);
  const auto& notices = s.account.notices;
  if (notices.empty()) {
    DrawTextInRect(painter, f.notices_list_rect, t.notices_empty_text, kSecondaryText, kFormatLineCentred,
                   c.fonts->heading);
    return;
  }
  const std::size_t count = std::min({notices.size(), f.notice_card_rects.size(), f.notice_title_rects.size(),
                                      f.notice_body_rects.size()});
  for (std::size_t i = 0; i < count; ++i) {
    DrawNoticeCard(painter, f.notice_card_rects[i], c.dpi, kWhite);
    const std::wstring title = notices[i].title.empty() ? L"公告 " + std::to_wstring(i + 1) : notices[i].title;
    DrawTextInRect(painter, f.notice_title_rects[i], title, kTitleText, kFormatEllipsisLine, c.fonts->body);
    DrawTextInRect(painter, f.notice_body_rects[i], notices[i].content.empty() ? L"-" : notices[i].content,
                   kSecondaryText, kFormatEllipsisWrap, c.fonts->small);
  }
}

void PaintAccountPage(QPainter& painter, const ShellPaintContext& c) {
  const ShellState& s = *c.state;
  const ShellFrameRects& f = s.frame;
  if (s.active_page != 5 || f.account_header_rect.IsEmpty()) return;
  const std::int32_t d = c.dpi;
  auto S = [d](int v) { return ScaleForDpi(v, d); };
  const ShellRect& header = f.account_header_rect;
  DrawAccountPanel(painter, header, d, 20, 5);
  DrawTextInRect(painter, f.account_title_rect, L"个人中心", kTitleText, kFormatLine, c.fonts->heading);
  DrawTextInRect(painter, f.account_subtitle_rect, L"客户端信息、在线更新和常用个人功能。", kSecondaryText,
                 kFormatLine, c.fonts->small);
  const ShellRect& chip = f.account_chip_rect;
  FillAccountTile(painter, chip, d, kHighlight, kHighlightBorder);
  DrawTextInRect(painter, chip, L"Linux 客户端", kAccent, kFormatLineCentred, c.fonts->small);
  DrawAccountPanel(painter, f.account_tiles_panel_rect, d, 16, 3);
  DrawTextInRect(painter, f.account_tiles_title_rect, L"常用功能", kTitleText, kFormatLine, c.fonts->body);
  for (std::size_t i = 0; i < 12; ++i) {
    const ShellRect& tile = f.account_tile_rects[i];
    if (tile.Width() <= S(42) || tile.Height() <= S(36)) continue;
    FillAccountTile(painter, tile, d, 0xFEFCFB, kAccountTiles[i].border);
    DrawTextInRect(painter, f.account_tile_title_rects[i], kAccountTiles[i].title, kTitleText, kFormatEllipsisLine,
                   c.fonts->small);
    const std::wstring subtitle = kAccountTiles[i].subtitle != nullptr
                                      ? std::wstring(kAccountTiles[i].subtitle)
                                      : TransportModeStatusText(s.prefs.transport_mode);
    DrawTextInRect(painter, f.account_tile_subtitle_rects[i], subtitle, kSecondaryText, kFormatEllipsisLine,
                   c.fonts->small);
    DrawTextInRect(painter, {tile.right - S(22), tile.top, tile.right, tile.bottom}, L">", kSecondaryText,
                   kFormatLineCentred, c.fonts->small);
  }
  DrawAccountPanel(painter, f.version_panel_rect, d, 16, 3);
  DrawAccountPanel(painter, f.update_panel_rect, d, 16, 3);
  DrawTextInRect(painter, f.version_title_rect, L"当前版本", kTitleText, kFormatLine, c.fonts->body);
  DrawTextInRect(painter, f.version_text_rect, VersionDisplayText(AppVersionName(), AppVersionCode()),
                 kSecondaryText, kFormatWrap, c.fonts->small);
  DrawTextInRect(painter, f.update_title_rect, L"在线更新", kTitleText, kFormatLine, c.fonts->body);
  DrawTextInRect(painter, f.update_text_rect, L"检查服务器上的 Linux 客户端新版本，下载后自动校验安装包。",
                 kSecondaryText, kFormatWrap, c.fonts->small);
  if (!f.update_button_rect.IsEmpty()) {
    FillRoundRect(painter, f.update_button_rect, kAccent, kAccent, S(12));
    DrawTextInRect(painter, f.update_button_rect, L"检查更新", kWhite, kFormatLineCentred, c.fonts->small);
  }
}

}  // namespace velmora::app
