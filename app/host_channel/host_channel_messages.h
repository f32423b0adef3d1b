#pragma once
// What a stream window host tells the shell over the host channel: one short
// JSON text per line, each naming the sender's process id.
//   {"pid":N,"type":"window_closed"}          the window closed; cleanup follows
//   {"pid":N,"type":"close_notice"}           cleanup done, the host is leaving
//   {"device_id":D,"pid":N,"type":"quality_commit","use_pro":B}
//                                             a quality switch was committed
//   {"new_pid":M,"pid":N,"type":"relaunched"} host N handed its window to M,
//                                             which waits for N's cleanup

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::app {

enum class HostChannelMessageType { kWindowClosed, kCloseNotice, kQualityCommit, kRelaunched };

struct HostChannelMessage {
  HostChannelMessageType type = HostChannelMessageType::kCloseNotice;
  std::int64_t pid = 0;        // the sender as it says; the listener also reports the kernel's view
  bool use_pro = false;        // quality commit
  std::int64_t device_id = 0;  // quality commit; 0 when unknown
  std::int64_t new_pid = 0;    // relaunched
};

// One line, "\n" included.
std::string FormatHostChannelLine(const HostChannelMessage& message);
// One line without its "\n"; nothing for anything but the messages above.
std::optional<HostChannelMessage> ParseHostChannelLine(std::string_view line);

}  // namespace velmora::app
