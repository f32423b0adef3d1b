#include "tools/local_service/route_support.h"

#include <chrono>
#include <ctime>

namespace velmora::local_service {

using nlohmann::json;

void AddRoute(httplib::Server& server, LocalServiceContext& context, const std::string& method,
              const std::string& pattern, RouteHandler handler) {
  auto wrapped = [&context, handler = std::move(handler)](const httplib::Request& request,
                                                          httplib::Response& response) {
    context.requests.Record(request);
    if (context.faults.Apply(request.path, response)) return;
    try {
      handler(request, response);
    } catch (const json::exception& error) {
      // A member of the wrong type in the request: the client's fault.
      ReplyMessage(response, 400, std::string("请求参数错误: ") + error.what());
    }
  };
  if (method == "GET") {
    server.Get(pattern, wrapped);
  } else if (method == "POST") {
    server.Post(pattern, wrapped);
  } else if (method == "PUT") {
    server.Put(pattern, wrapped);
  } else if (method == "DELETE") {
    server.Delete(pattern, wrapped);
  } else {
    throw std::invalid_argument("unsupported method " + method);
  }
}

void ReplyJson(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void ReplyMessage(httplib::Response& response, int status, const std::string& message) {
  ReplyJson(response, status, json{{"message", message}});
}

std::optional<std::string> RequireAccount(LocalServiceContext& context, const httplib::Request& request,
                                          httplib::Response& response) {
  const std::string authorization = request.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (authorization.rfind(prefix, 0) == 0) {
    auto phone = context.state.PhoneForToken(authorization.substr(prefix.size()));
    if (phone && context.state.With([&](json& data) { return FindAccount(data, *phone) != nullptr; })) return phone;
  }
  ReplyMessage(response, 401, "登录已失效，请重新登录");
  return std::nullopt;
}

std::optional<json> RequireJsonObject(const httplib::Request& request, httplib::Response& response) {
  json body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) {
    ReplyMessage(response, 400, "请求格式错误");
    return std::nullopt;
  }
  return body;
}

std::string LowerHex(const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0x0F];
  }
  return hex;
}

std::string UtcTimestampFromNow(long long seconds) {
  const std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) +
                           static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace velmora::local_service
