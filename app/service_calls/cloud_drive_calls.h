#pragma once
// The account's cloud drive: list, upload, delete and push to a device.
// These calls run on the cloud-drive workers with their own copies of the
// base URL and the token; each also has a form that takes the shell state.

#include <cstdint>
#include <string>
#include <vector>

#include "service/account_records.h"

namespace velmora::app {
struct ShellState;
}

namespace velmora {

// Only files with an id above 0 and a name are listed.
bool ListCloudFiles(const std::string& base_url, const std::string& token, std::vector<CloudFileRecord>* files,
                    std::wstring* error);
// Sends the file as a multipart/form-data body, streamed from disk.
bool UploadCloudFile(const std::string& base_url, const std::string& token, const std::wstring& path,
                     CloudFileRecord* uploaded, std::wstring* error);
bool DeleteCloudFile(const std::string& base_url, const std::string& token, std::int64_t file_id,
                     std::wstring* error);
bool PushCloudFileToDevice(const std::string& base_url, const std::string& token, std::int64_t file_id,
                           std::int64_t device_id, std::wstring* error);

// On success also replaces the state's file list and bumps its revision.
bool ListCloudFiles(app::ShellState* state, std::vector<CloudFileRecord>* files, std::wstring* error);
bool UploadCloudFile(const app::ShellState* state, const std::wstring& path, CloudFileRecord* uploaded,
                     std::wstring* error);
bool DeleteCloudFile(const app::ShellState* state, std::int64_t file_id, std::wstring* error);
bool PushCloudFileToDevice(const app::ShellState* state, std::int64_t file_id, std::int64_t device_id,
                           std::wstring* error);

// "----VelmoraBoundary" and an unsigned 64-bit number, new for every upload.
std::string MakeMultipartBoundary();
// The upload's file name: the last path component, "upload.bin" when that
// is empty, with '"', CR and LF percent-encoded so that it cannot leave its
// quoted header parameter.
std::string MultipartFileName(const std::wstring& path);
// The bytes before and after the file's bytes in the upload body.
std::string MultipartFilePrefix(const std::string& boundary, const std::string& file_name);
std::string MultipartFileSuffix(const std::string& boundary);

}  // namespace velmora
