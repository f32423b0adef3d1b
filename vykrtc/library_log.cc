#include "vykrtc/library_log.h"

#include <rtc_base/logging.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "vykrtc/environment.h"

namespace vykrtc::internal {
namespace {

rtc::LoggingSeverity SeverityOf(LibraryLogLevel level) {
  switch (level) {
    case LibraryLogLevel::kVerbose:
      return rtc::LS_VERBOSE;
    case LibraryLogLevel::kInfo:
      return rtc::LS_INFO;
    case LibraryLogLevel::kWarning:
      return rtc::LS_WARNING;
    case LibraryLogLevel::kError:
      return rtc::LS_ERROR;
    case LibraryLogLevel::kOff:
      break;
  }
  return rtc::LS_NONE;
}

}  // namespace

LibraryLogLevel ParseLibraryLogLevel(const std::optional<std::string>& value) {
  if (!value) return LibraryLogLevel::kOff;
  std::string word = *value;
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
  if (word == "verbose" || word == "1") return LibraryLogLevel::kVerbose;
  if (word == "info") return LibraryLogLevel::kInfo;
  if (word == "warning") return LibraryLogLevel::kWarning;
  if (word == "error") return LibraryLogLevel::kError;
  return LibraryLogLevel::kOff;
}

void ApplyLibraryLogging() {
  static std::once_flag applied;
  std::call_once(applied, [] {
    const LibraryLogLevel level = ParseLibraryLogLevel(ReadEnvironmentString("VYKRTC_WEBRTC_LOG"));
    if (level != LibraryLogLevel::kOff) {
      // Lines from several engine threads interleave: say when and where.
      rtc::LogMessage::LogTimestamps(true);
      rtc::LogMessage::LogThreads(true);
    }
    rtc::LogMessage::LogToDebug(SeverityOf(level));
  });
}

}  // namespace vykrtc::internal
