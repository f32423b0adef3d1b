#pragma once
// Helpers shared by the stand-in's routes: registration with request
// recording and fault injection, bearer-token checks and JSON replies.

#include <functional>
#include <optional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tools/local_service/local_service.h"

namespace velmora::local_service {

using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Registers `handler` for `method` ("GET" or "POST") and `pattern`; every
// request is recorded first and the path's fault, if any, answers instead.
void AddRoute(httplib::Server& server, LocalServiceContext& context, const std::string& method,
              const std::string& pattern, RouteHandler handler);

void ReplyJson(httplib::Response& response, int status, const nlohmann::json& body);
// A 4xx (or other) reply with {"message": text}, as the service answers.
void ReplyMessage(httplib::Response& response, int status, const std::string& message);

// The phone of the account whose bearer token the request carries; replies
// 401 and gives nothing when there is none or it is unknown.
std::optional<std::string> RequireAccount(LocalServiceContext& context, const httplib::Request& request,
                                          httplib::Response& response);

// The request body as a JSON object; replies 400 and gives nothing otherwise.
std::optional<nlohmann::json> RequireJsonObject(const httplib::Request& request, httplib::Response& response);

// Lower-case hexadecimal digits of the bytes (a digest, for example).
std::string LowerHex(const unsigned char* bytes, std::size_t count);

// The current time plus `seconds` as "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcTimestampFromNow(long long seconds);

}  // namespace velmora::local_service
