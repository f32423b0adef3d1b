#pragma once
// One synchronous HTTP(S) exchange. Knows nothing of JSON, tokens or the
// service: callers put those into the request and read the reply themselves.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  // Absolute http or https URL; path and query are sent exactly as given.
  std::string url;
  // Sent in list order; a later pair with the same name (any case) replaces
  // the value of an earlier one.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // raw bytes; empty means no body
};

struct HttpResponse {
  std::int32_t status_code = 0;  // status of the final response
  std::string body;              // the whole body as received
};

// Fills `buffer` with at most `capacity` bytes of a streamed request body and
// returns how many it wrote; throws std::runtime_error when the source fails.
using HttpBodyReader = std::function<std::size_t(char* buffer, std::size_t capacity)>;

// Performs one exchange on a fresh connection and returns every HTTP status
// it gets. Transport failures throw std::runtime_error with the text
// "<operation> failed with curl error <n> (<text>)".
//
// HTTPS always verifies the peer and its host name against the system's CA
// bundle; when VELMORA_CA_BUNDLE names a file, that bundle is trusted
// instead (tests use it for a CA they made themselves). Redirects are
// followed, never from https down to http, and the Authorization header
// never goes to a host other than the one asked.
HttpResponse PerformHttpRequest(const HttpRequest& request);

// The same, with the body streamed from `reader` instead of `request.body`:
// exactly `body_size` bytes are read and sent.
HttpResponse PerformHttpRequest(const HttpRequest& request, const HttpBodyReader& reader,
                                std::uint64_t body_size);

// Receives the final response's body as it arrives, with that response's
// status; returning false stops the transfer there.
using HttpBodySink = std::function<bool(std::int32_t status, const char* data, std::size_t size)>;

struct HttpStreamOptions {
  // The transfer is given up once this long passes without a byte.
  std::chrono::seconds stall_limit{30};
};

struct HttpStreamResult {
  std::int32_t status_code = 0;
  bool stopped = false;  // the sink asked to stop
};

// The same exchange with the response body handed to `sink` chunk by chunk
// instead of being kept; a transfer the sink stopped is not an error.
HttpStreamResult PerformHttpRequest(const HttpRequest& request, const HttpBodySink& sink,
                                    const HttpStreamOptions& options = {});

// `text` as one query value: every byte but the unreserved ASCII letters,
// digits and "-._~" as %XX, so "&", "#", "+" and "%" stay part of the value.
std::string EscapeQueryValue(const std::string& text);

}  // namespace velmora
