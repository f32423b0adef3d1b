// The cloud drive: list, multipart upload, delete, push to a device.
#include <openssl/evp.h>

#include <algorithm>

#include "tools/local_service/rest_routes.h"
#include "tools/local_service/route_support.h"

namespace velmora::local_service {
namespace {

using nlohmann::json;

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return LowerHex(digest, length);
}

bool HasItemWithId(const json& list, const char* key, std::int64_t id) {
  return std::any_of(list.begin(), list.end(), [&](const json& item) {
    return item.is_object() && item.contains(key) && item[key].is_number() && item[key].get<std::int64_t>() == id;
  });
}

}  // namespace

void RegisterFileRoutes(httplib::Server& server, LocalServiceContext& context) {
  AddRoute(server, context, "GET", "/files", [&context](const httplib::Request& request, httplib::Response& response) {
    auto phone = RequireAccount(context, request, response);
    if (!phone) return;
    ReplyJson(response, 200, context.state.With([&](json& data) { return (*FindAccount(data, *phone))["files"]; }));
  });

  AddRoute(server, context, "POST", "/files/upload", [&context](const httplib::Request& request, httplib::Response& response) {
    auto phone = RequireAccount(context, request, response);
    if (!phone) return;
    if (!request.is_multipart_form_data() || !request.has_file("file")) {
      return ReplyMessage(response, 400, "请选择要上传的文件");
    }
    const httplib::MultipartFormData part = request.get_file_value("file");
    if (part.filename.empty()) return ReplyMessage(response, 400, "文件名不能为空");
    json record{{"id", context.state.NextId()},
                {"file_name", part.filename},
                {"file_size", part.content.size()},
                {"content_type", part.content_type.empty() ? "application/octet-stream" : part.content_type},
                {"sha256", Sha256Hex(part.content)},
                {"created_at", UtcTimestampFromNow(0)}};
    context.state.With([&](json& data) { (*FindAccount(data, *phone))["files"].push_back(record); });
    ReplyJson(response, 200, record);
  });

  AddRoute(server, context, "POST", "/files/delete", [&context](const httplib::Request& request, httplib::Response& response) {
    auto phone = RequireAccount(context, request, response);
    if (!phone) return;
    auto body = RequireJsonObject(request, response);
    if (!body) return;
    const std::int64_t id = body->value("file_id", std::int64_t{0});
    const bool removed = context.state.With([&](json& data) {
      json& files = (*FindAccount(data, *phone))["files"];
      for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->is_object() && it->value("id", std::int64_t{0}) == id) {
          files.erase(it);
          return true;
        }
      }
      return false;
    });
    if (!removed) return ReplyMessage(response, 404, "文件不存在");
    ReplyJson(response, 200, json{{"ok", true}});
  });

  AddRoute(server, context, "POST", "/files/push", [&context](const httplib::Request& request, httplib::Response& response) {
    auto phone = RequireAccount(context, request, response);
    if (!phone) return;
    auto body = RequireJsonObject(request, response);
    if (!body) return;
    const std::int64_t file_id = body->value("file_id", std::int64_t{0});
    const std::int64_t device_id = body->value("device_id", std::int64_t{0});
    const int found = context.state.With([&](json& data) {
      json& account = *FindAccount(data, *phone);
      if (!HasItemWithId(account["files"], "id", file_id)) return 1;
      if (!HasItemWithId(account["devices"], "id", device_id)) return 2;
      for (const json& device : account["devices"]) {
        if (device.is_object() && device.value("id", std::int64_t{0}) == device_id && device.value("push_fail", false)) {
          return 3;
        }
      }
      return 0;
    });
    if (found == 1) return ReplyMessage(response, 404, "文件不存在");
    if (found == 2) return ReplyMessage(response, 404, "设备不存在");
    if (found == 3) return ReplyMessage(response, 502, "设备离线，推送失败");
    ReplyJson(response, 200, json{{"ok", true}, {"device_id", device_id}, {"file_id", file_id}});
  });
}

}  // namespace velmora::local_service
