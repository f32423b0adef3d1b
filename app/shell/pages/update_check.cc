#include "app/shell/pages/update_check.h"

#include <exception>

#include "base/normalization.h"
#include "app/foundation/product_identity.h"
#include "service/http_request.h"

namespace velmora::app {

bool CheckForShellAppUpdate(const std::string& manifest_url, std::optional<ShellAppUpdateInfo>* offer,
                            std::wstring* error) {
  offer->reset();
  try {
    if (TrimAndLowercase(manifest_url).rfind("https://", 0) != 0) {
      *error = L"检查更新失败：更新地址必须使用 https。";
      return false;
    }
    HttpRequest request;
    request.method = "GET";
    request.url = TrimAsciiWhitespace(manifest_url);
    request.headers = {{"Accept", "application/json"}};
    const HttpResponse response = PerformHttpRequest(request);
    if (!IsHttpSuccess(response.status_code)) {
      *error = HttpStatusErrorText(response.status_code);
      return false;
    }
    std::wstring parse_error;
    std::optional<ShellAppUpdateInfo> info = ParseShellAppUpdateManifest(response.body, &parse_error);
    if (!info) {
      *error = parse_error.empty() ? L"更新信息解析失败。" : parse_error;
      return false;
    }
    if (IsUpdateOfferedTo(*info, AppVersionCode())) *offer = std::move(info);
    return true;
  } catch (const std::exception& failure) {
    *error = L"检查更新失败：" + Utf8ToWideOrEmpty(failure.what());
    return false;
  }
}

}  // namespace velmora::app
