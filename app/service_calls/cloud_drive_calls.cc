/*
 * Lists, uploads, deletes and pushes cloud-drive files over HTTP. The forms that take a base URL
 * and a token do the work: they check the token and the arguments, send one request and report the
 * outcome as a bool with an error text. The forms that take the shell state check it for null and
 * then forward its base URL and token. Listing alone writes to the state, after its request has
 * succeeded. An upload streams three sections, prefix, file and suffix, whose sizes must add up to
 * the total passed with the reader.
 */
#include "app/service_calls/cloud_drive_calls.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>

#include "base/text_conversion.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/list_items.h"
#include "app/service_calls/service_call.h"

namespace velmora {
namespace {

using nlohmann::json;
using namespace service_detail;

// Shared by the check at opening and by the exception the body reader throws, so both failures
// start from the same text.
constexpr char kReadFailed[] = "读取文件失败。";

struct FileCloser {
  // unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches
  // fclose.
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Filter for the listing. Delete and push refuse ids of 0 or below, so a record without a positive
// id could not be acted on.
bool KeepListed(const CloudFileRecord& file) { return file.id > 0 && !file.file_name.empty(); }

bool HasToken(const std::string& token, std::wstring* error) {
  if (!token.empty()) return true;
  SetError(error, kNotSignedIn);
  return false;
}

}  // namespace

// The engine's first output is XORed with the uptime, so two calls that happen to draw the same
// seed still differ when their clock readings do.
std::string MakeMultipartBoundary() {
  std::random_device device;
  std::mt19937_64 engine(device());
  const auto uptime_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  return "----VelmoraBoundary" + std::to_string(engine() ^ uptime_ms);
}

std::string MultipartFileName(const std::wstring& path) {
  // Both separators count, so "C:\docs\a.txt" and "/docs/a.txt" both give "a.txt". A path that
  // ends in a separator leaves an empty name and takes the fallback.
  const std::size_t separator = path.find_last_of(L"\\/");
  std::wstring name = separator == std::wstring::npos ? path : path.substr(separator + 1);
  if (name.empty()) return "upload.bin";
  std::string escaped;
  // Escaping works on the UTF-8 bytes. Bytes of multi-byte characters are 0x80 or above and cannot
  // match the three ASCII characters tested: a"b.txt becomes a%22b.txt.
  for (char c : app::WideToUtf8(name)) {
    if (c == '"') {
      escaped += "%22";
    } else if (c == '\r') {
      escaped += "%0D";
    } else if (c == '\n') {
      escaped += "%0A";
    } else {
      escaped += c;
    }
  }
  return escaped.empty() ? "upload.bin" : escaped;
}

// The delimiter line is the boundary with two more hyphens in front. The empty line at the end
// closes the part's headers, so the file's first byte must follow directly.
std::string MultipartFilePrefix(const std::string& boundary, const std::string& file_name) {
  return "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" + file_name +
         "\"\r\n" + "Content-Type: application/octet-stream\r\n\r\n";
}

// The leading CRLF belongs to the delimiter and not to the file's content. The two hyphens after
// the boundary mark the end of the whole body.
std::string MultipartFileSuffix(const std::string& boundary) { return "\r\n--" + boundary + "--\r\n"; }

bool ListCloudFiles(const std::string& base_url, const std::string& token, std::vector<CloudFileRecord>* files,
                    std::wstring* error) {
  // Cleared before the first check, so a caller never sees an old list after a failure.
  if (files != nullptr) files->clear();
  if (!HasToken(token, error)) return false;
  try {
    const HttpResponse response = PerformHttpRequest(MakeGet(base_url, token, "/files"));
    if (!IsSuccess(response)) {
      SetError(error, DescribeHttpError(response));
      return false;
    }
    const json reply = ParseReply(response.body);
    if (!reply.is_array()) {
      SetError(error, "云盘文件列表返回格式异常。");
      return false;
    }
    std::vector<CloudFileRecord> listed;
    // Items are gathered in a local vector, and the caller's vector is assigned only once the
    // whole reply has been read.
    AppendObjectItems(reply, &listed, &ParseCloudFileRecord, &KeepListed);
    if (files != nullptr) *files = std::move(listed);
    return true;
  } catch (const std::exception& exception) {
    if (files != nullptr) files->clear();
    SetExceptionError(error, exception);
    return false;
  }
}

bool UploadCloudFile(const std::string& base_url, const std::string& token, const std::wstring& path,
                     CloudFileRecord* uploaded, std::wstring* error) {
  if (uploaded != nullptr) *uploaded = CloudFileRecord{};
  if (!HasToken(token, error)) return false;
  if (path.empty()) {
    SetError(error, "请选择要上传的文件。");
    return false;
  }
  FileHandle file(std::fopen(app::WideToUtf8(path).c_str(), "rbe"));
  struct stat info {};
  // The open handle is examined rather than the path, so type and size belong to the file that
  // will be read. The null test must stay first because fileno needs a valid stream. Directories
  // and pipes are refused, as the body needs a size known in advance.
  if (!file || fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
    SetError(error, kReadFailed);
    return false;
  }
  try {
    const std::string boundary = MakeMultipartBoundary();
    const std::string prefix = MultipartFilePrefix(boundary, MultipartFileName(path));
    const std::string suffix = MultipartFileSuffix(boundary);
    const auto file_size = static_cast<std::uint64_t>(info.st_size);

    // The body is streamed: the header part, the file read in pieces as the
    // connection takes them, then the closing boundary.
    std::uint64_t sent = 0;
    // Fixed before sending starts. With a prefix of 150 bytes, a file of 1000 and a suffix of 40,
    // the total is 1190.
    const std::uint64_t total = prefix.size() + file_size + suffix.size();
    // `sent` alone records the position, so one call may cross from one section into the next.
    // With sizes 150, 1000 and 40, a buffer of 512 and full reads, the calls return 512 (150 of
    // prefix, 362 of file), 512 and 166 (126 of file, 40 of suffix), then 0. The lambda holds
    // references to locals, so it must not be used after this function returns.
    HttpBodyReader reader = [&](char* buffer, std::size_t capacity) -> std::size_t {
      std::size_t written = 0;
      while (written < capacity && sent < total) {
        if (sent < prefix.size()) {
          const std::size_t n = std::min<std::size_t>(capacity - written, prefix.size() - sent);
          prefix.copy(buffer + written, n, sent);
          written += n;
          sent += n;
        } else if (sent < prefix.size() + file_size) {
          const std::uint64_t left = prefix.size() + file_size - sent;
          // Capping at `left` keeps out bytes appended to the file after its size was taken; they
          // would push the suffix beyond the total.
          const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity - written, left));
          const std::size_t got = std::fread(buffer + written, 1, want, file.get());
          if (got == 0) throw std::runtime_error(kReadFailed);  // shrank or failed while being sent
          written += got;
          sent += got;
        } else {
          const std::size_t offset = static_cast<std::size_t>(sent - prefix.size() - file_size);
          const std::size_t n = std::min<std::size_t>(capacity - written, suffix.size() - offset);
          suffix.copy(buffer + written, n, offset);
          written += n;
          sent += n;
        }
      }
      return written;
    };

    HttpRequest request;
    request.method = "POST";
    request.url = JoinApiUrl(base_url, "/files/upload");
    // The boundary goes here without the two leading hyphens that the delimiter lines in the body
    // add.
    request.headers = {{"Accept", "application/json"},
                       {"Authorization", "Bearer " + token},
                       {"Content-Type", "multipart/form-data; boundary=" + boundary}};
    const HttpResponse response = PerformHttpRequest(request, reader, total);
    if (!IsSuccess(response)) {
      SetError(error, DescribeHttpError(response));
      return false;
    }
    const json reply = ParseReply(response.body);
    if (!reply.is_object()) {
      SetError(error, "云盘上传返回格式异常。");
      return false;
    }
    // The record is handed over without the KeepListed filter, so success alone does not promise a
    // positive id or a name.
    if (uploaded != nullptr) *uploaded = ParseCloudFileRecord(reply);
    return true;
  } catch (const std::exception& exception) {
    if (uploaded != nullptr) *uploaded = CloudFileRecord{};
    SetExceptionError(error, exception);
    return false;
  }
}

bool DeleteCloudFile(const std::string& base_url, const std::string& token, std::int64_t file_id,
                     std::wstring* error) {
  if (!HasToken(token, error)) return false;
  if (file_id <= 0) {
    SetError(error, "文件不存在。");
    return false;
  }
  return PostForStatus(base_url, token, "/files/delete", json{{"file_id", file_id}}, error);
}

bool PushCloudFileToDevice(const std::string& base_url, const std::string& token, std::int64_t file_id,
                           std::int64_t device_id, std::wstring* error) {
  if (!HasToken(token, error)) return false;
  // Both ids are checked before the request, and either one being 0 or negative gives the same
  // message.
  if (file_id <= 0 || device_id <= 0) {
    SetError(error, "推送参数无效。");
    return false;
  }
  return PostForStatus(base_url, token, "/files/push", json{{"device_id", device_id}, {"file_id", file_id}}, error);
}

bool ListCloudFiles(app::ShellState* state, std::vector<CloudFileRecord>* files, std::wstring* error) {
  if (files != nullptr) files->clear();
  if (state == nullptr) {
    SetError(error, kNotSignedIn);
    return false;
  }
  std::vector<CloudFileRecord> listed;
  // A failure returns before the state is touched, so the earlier list and its revision stay as
  // they were.
  if (!ListCloudFiles(BaseUrlOf(*state), TokenOf(*state), &listed, error)) return false;
  // This must be a copy made before the next line, which moves the vector's contents into the
  // state.
  if (files != nullptr) *files = listed;
  state->cloud_files = std::move(listed);
  // Raised after the new list is in place, and on every successful listing, even when the contents
  // are unchanged.
  state->cloud_files_revision += 1;
  return true;
}

bool UploadCloudFile(const app::ShellState* state, const std::wstring& path, CloudFileRecord* uploaded,
                     std::wstring* error) {
  if (state == nullptr) {
    // The forwarded call resets the record itself; this early return has to do it here to give the
    // same result on failure.
    if (uploaded != nullptr) *uploaded = CloudFileRecord{};
    SetError(error, kNotSignedIn);
    return false;
  }
  return UploadCloudFile(BaseUrlOf(*state), TokenOf(*state), path, uploaded, error);
}

bool DeleteCloudFile(const app::ShellState* state, std::int64_t file_id, std::wstring* error) {
  // The null test has to come first because the forwarding line dereferences the state.
  if (state == nullptr) {
    SetError(error, kNotSignedIn);
    return false;
  }
  return DeleteCloudFile(BaseUrlOf(*state), TokenOf(*state), file_id, error);
}

bool PushCloudFileToDevice(const app::ShellState* state, std::int64_t file_id, std::int64_t device_id,
                           std::wstring* error) {
  if (state == nullptr) {
    SetError(error, kNotSignedIn);
    return false;
  }
  return PushCloudFileToDevice(BaseUrlOf(*state), TokenOf(*state), file_id, device_id, error);
}

}  // namespace velmora
