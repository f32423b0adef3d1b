#include "app/shell/pages/account_texts.h"

#include "base/normalization.h"

namespace velmora::app {
namespace {

constexpr AccountActionTile kTiles[kAccountActionCount] = {
    {L"购买设备", L"新开云手机"},     {L"续费设备", L"延长已有设备"}, {L"激活码", L"新开/续费兑换"},
    {L"授权码", L"兑换授权设备"},     {L"授权/转移", L"生成授权码/转移"}, {L"我的订单", L"查看支付状态"},
    {L"授权记录", L"管理授权时间"},   {L"修改密码", L"更新登录密码"}, {L"实名认证", L"当前开发中"},
    {L"邮箱绑定", L"当前开发中"},     {L"网络优化", nullptr},          {L"联系客服", L"打开客服二维码"},
};

}  // namespace

const AccountActionTile& AccountActionTileAt(unsigned action) {
  return kTiles[action < kAccountActionCount ? action : 0];
}

std::wstring AccountActionSubtitle(unsigned action, const std::string& transport_mode) {
  const AccountActionTile& tile = AccountActionTileAt(action);
  if (tile.subtitle != nullptr) return tile.subtitle;
  return TransportModeStatusText(transport_mode);
}

std::optional<AccountNotice> AccountActionNotice(unsigned action) {
  if (action == 8) return AccountNotice{L"实名认证入口当前后端/PC Web 仍为开发中。", L"VYK云手机 实名认证"};
  if (action == 9) return AccountNotice{L"邮箱绑定入口当前后端/PC Web 仍为开发中。", L"VYK云手机 邮箱绑定"};
  return std::nullopt;
}

std::wstring TransportModeMenuText(const std::string& mode, const std::string& current_mode) {
  std::wstring text = NormalizeTransportMode(mode) == NormalizeTransportMode(current_mode) ? L"✓ " : L"";
  text += TransportModeLabel(mode);
  text += IsTurnTransportMode(mode) ? L"（TURN 中继）" : L"（直连）";
  return text;
}

std::wstring TransportModeSwitchedText(const std::string& mode) {
  return L"网络优化已切换为：" + TransportModeLabel(mode) + L"。刷新缩略图或重新打开控制窗口后生效。";
}

}  // namespace velmora::app
