/*
 * Builds, sends and judges the JSON requests of the endpoint calls, and turns failures into text
 * for the user. A call first passes HasSessionToken, then sends through PostJsonWithBearer,
 * PostForStatus or a request from MakeGet, all of which get their URL from JoinApiUrl. The reply
 * is then tested with IsSuccess and read with ParseReply, or described by DescribeHttpError. The
 * functions keep no state of their own; the base URL and token come from the ShellState or from
 * the caller's strings.
 */
#include "app/service_calls/service_call.h"

#include <unordered_set>

#include "base/json_reading.h"
#include "base/normalization.h"
#include "base/text_conversion.h"
#include "app/shell_state/shell_state.h"

namespace velmora {

using nlohmann::json;

bool HasSessionToken(const app::ShellState* state, std::wstring* error) {
  // The runtime pointer is tested before the token because TokenOf dereferences it unchecked; a
  // true result here is what makes TokenOf usable.
  if (state != nullptr && state->runtime && !state->runtime->session_token.empty()) return true;
  service_detail::SetError(error, service_detail::kNotSignedIn);
  return false;
}

std::string JoinApiUrl(const std::string& base_url, const std::string& path) {
  std::string url = app::NormalizeApiBaseUrl(base_url);
  if (url.empty()) return url;
  if (path.empty()) return url;
  // "pay/orders" gains a leading slash and "/pay/orders" is appended as it is. Nothing is escaped
  // here, so query values must be escaped by the caller.
  if (path.front() != '/') url += '/';
  url += path;
  return url;
}

std::wstring DescribeHttpError(const HttpResponse& response) {
  if (response.body.empty()) {
    return L"请求失败，状态码 " + std::to_wstring(response.status_code);
  }
  const json parsed = service_detail::ParseReply(response.body);
  if (parsed.is_object()) {
    // The order sets the priority. An empty or non-string member is passed over, so an empty
    // "message" beside "error": "busy" gives "busy".
    for (const char* key : {"message", "error", "detail"}) {
      auto member = parsed.find(key);
      if (member == parsed.end() || !member->is_string()) continue;
      std::wstring text = app::Utf8ToWide(member->get<std::string>());
      if (!text.empty()) return text;
    }
  }
  // Reached by bodies that are not JSON objects, such as plain text or an HTML page, and by
  // objects without a usable text member.
  return app::Utf8ToWide(app::TrimAsciiWhitespace(response.body));
}

namespace {

// Unicode's White_Space characters: the same set whatever the process
// locale, and one that holds the ideographic space a Chinese keyboard types.
bool IsUnicodeBlank(wchar_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0020:
    case 0x0085: case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      // The run U+2000 to U+200A is tested as a range; the zero-width space U+200B lies just
      // outside it and is kept.
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::wstring TrimWide(const std::wstring& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsUnicodeBlank(text[begin])) ++begin;
  while (end > begin && IsUnicodeBlank(text[end - 1])) --end;
  // For blank text begin has reached end, so the length is 0 and the result is empty.
  return text.substr(begin, end - begin);
}

std::vector<std::int64_t> UniquePositiveIds(const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> unique;
  std::unordered_set<std::int64_t> seen;
  for (std::int64_t id : ids) {
    // The sign test comes first, so rejected ids never enter the set; insert reports true only for
    // a new id. {5, 0, 3, 5, -1} gives {5, 3}.
    if (id > 0 && seen.insert(id).second) unique.push_back(id);
  }
  return unique;
}

HttpResponse PostJsonWithBearer(const app::ShellState* state, const std::string& path, const json& body) {
  return PerformHttpRequest(
      service_detail::MakeJsonPost(service_detail::BaseUrlOf(*state), service_detail::TokenOf(*state), path, body));
}

namespace service_detail {

bool IsSuccess(const HttpResponse& response) { return response.status_code >= 200 && response.status_code <= 299; }

// A discarded value is not an object, so the is_object() test that callers make covers invalid
// JSON and wrong shapes alike.
json ParseReply(const std::string& body) { return json::parse(body, nullptr, false, false); }

HttpRequest MakeGet(const std::string& base_url, const std::string& token, const std::string& path) {
  HttpRequest request;
  request.method = "GET";
  request.url = JoinApiUrl(base_url, path);
  request.headers.emplace_back("Accept", "application/json");
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
  return request;
}

HttpRequest MakeJsonPost(const std::string& base_url, const std::string& token, const std::string& path,
                         const json& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = JoinApiUrl(base_url, path);
  request.headers.emplace_back("Accept", "application/json");
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
  request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  // Invalid UTF-8 in the body throws here, before anything is sent, so callers build the request
  // inside their try block.
  request.body = DumpCompact(body);
  return request;
}

std::string DumpCompact(const json& body) { return body.dump(); }

void SetError(std::wstring* error, const std::wstring& text) {
  if (error != nullptr) *error = text;
}

void SetError(std::wstring* error, const char* utf8_text) {
  if (error != nullptr) *error = app::Utf8ToWide(utf8_text);
}

void SetExceptionError(std::wstring* error, const std::exception& exception) {
  if (error != nullptr) *error = app::Utf8ToWide(exception.what());
}

const std::string& BaseUrlOf(const app::ShellState& state) { return state.prefs.api_base_url; }

// Returns a reference into the state, valid only while that token string lives; work on another
// thread needs its own copy.
const std::string& TokenOf(const app::ShellState& state) { return state.runtime->session_token; }

std::int64_t LenientInteger(const json& object, const char* key, std::int64_t fallback) {
  auto member = object.find(key);
  // Numeric text such as "12" is not converted; it gives the fallback like a missing member.
  if (member == object.end() || !member->is_number()) return fallback;
  try {
    return app::JsonToInt64(*member);
  } catch (const nlohmann::json::type_error&) {
    return fallback;  // a number no integer holds is as wrong as a string
  }
}

std::string LenientString(const json& object, const char* key) {
  auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return std::string();
  return member->get<std::string>();
}

bool PostForStatus(const std::string& base_url, const std::string& token, const std::string& path,
                   const json& body, std::wstring* error) {
  try {
    const HttpResponse response = PerformHttpRequest(MakeJsonPost(base_url, token, path, body));
    if (!IsSuccess(response)) {
      SetError(error, DescribeHttpError(response));
      return false;
    }
    return true;
  } catch (const std::exception& exception) {
    SetExceptionError(error, exception);
    return false;
  }
}

}  // namespace service_detail
}  // namespace velmora
