/*
 * Reads a UTF-8 shell log whole, cuts it at each CRLF and strips the line prefixes, so that tests
 * can compare plain messages.
 */
#include "tests/thumbnails/shell_log_messages.h"

#include "base/text_conversion.h"
#include "tests/support/file_contents.h"

namespace velmora::app::testing {

std::vector<std::wstring> ShellLogMessages(const std::filesystem::path& file) {
  const std::wstring text = Utf8ToWide(velmora::testing::ReadFileBytes(file));
  std::vector<std::wstring> lines;
  for (std::size_t start = 0, end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
    const std::wstring line = text.substr(start, end - start);
    // The first "] " ends the prefix; later ones belong to the message. A line without any is kept
    // whole.
    const std::size_t message = line.find(L"] ");  // after "[pid=N]"
    lines.push_back(message == std::wstring::npos ? line : line.substr(message + 2));
  }
  return lines;
}

std::vector<std::wstring> MessagesWithPrefix(const std::vector<std::wstring>& messages, const std::wstring& prefix) {
  std::vector<std::wstring> found;
  for (const auto& message : messages) {
    if (message.rfind(prefix, 0) == 0) found.push_back(message);
  }
  return found;
}

}  // namespace velmora::app::testing
