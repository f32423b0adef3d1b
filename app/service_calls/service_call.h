#pragma once
// The frame every call of the service's REST API shares: the token check,
// the URL, the headers, what counts as success and the error texts.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/http_request.h"

namespace velmora::app {
struct ShellState;
}

namespace velmora {

// True when the state is given and holds a session token; otherwise
// "当前未登录。" goes to `error` (when given).
bool HasSessionToken(const app::ShellState* state, std::wstring* error);

// The base URL in its canonical form with the endpoint path appended (one
// "/" between them); an empty base gives an empty URL.
std::string JoinApiUrl(const std::string& base_url, const std::string& path);

// The error text of an unsuccessful reply: the first non-empty string
// "message", "error" or "detail" of a JSON object body, else the body
// trimmed, else "请求失败，状态码 " and the status for an empty body.
std::wstring DescribeHttpError(const HttpResponse& response);

// Without leading and trailing white space: Unicode's White_Space set
// (ASCII blanks and controls \t to \r, U+0085, U+00A0, U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), under every locale.
std::wstring TrimWide(const std::wstring& text);

// The ids above 0, each once, in the order of their first appearance.
std::vector<std::int64_t> UniquePositiveIds(const std::vector<std::int64_t>& ids);

// One authorised JSON POST; the caller has checked the token. Transport
// exceptions pass through.
HttpResponse PostJsonWithBearer(const app::ShellState* state, const std::string& path, const nlohmann::json& body);

// Pieces the endpoint calls share.
namespace service_detail {

inline constexpr char kNotSignedIn[] = "当前未登录。";

bool IsSuccess(const HttpResponse& response);
// Whole-text parse with exceptions and comments off: invalid JSON gives the
// "discarded" value.
nlohmann::json ParseReply(const std::string& body);
// GET with Accept and (when the token is not empty) Authorization.
HttpRequest MakeGet(const std::string& base_url, const std::string& token, const std::string& path);
// POST of a compact JSON body with Accept, Authorization (when the token is
// not empty) and Content type.
HttpRequest MakeJsonPost(const std::string& base_url, const std::string& token, const std::string& path,
                         const nlohmann::json& body);
// Compact, UTF-8 unescaped, members sorted by key; invalid UTF-8 throws.
std::string DumpCompact(const nlohmann::json& body);
void SetError(std::wstring* error, const std::wstring& text);
void SetError(std::wstring* error, const char* utf8_text);
// The text of a caught exception.
void SetExceptionError(std::wstring* error, const std::exception& exception);
const std::string& BaseUrlOf(const app::ShellState& state);
const std::string& TokenOf(const app::ShellState& state);

// Reads a member only when it holds the wanted type; anything else gives the
// fallback. Used where a malformed member must not undo work the service
// has already done.
std::int64_t LenientInteger(const nlohmann::json& object, const char* key, std::int64_t fallback);
std::string LenientString(const nlohmann::json& object, const char* key);

// One JSON POST whose reply matters only by its status: true on 2xx, else the
// reply's error text (or the exception's) goes to `error`.
bool PostForStatus(const std::string& base_url, const std::string& token, const std::string& path,
                   const nlohmann::json& body, std::wstring* error);

}  // namespace service_detail
}  // namespace velmora
