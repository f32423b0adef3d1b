#pragma once
// What the video area shows while no picture is on screen: the status text
// in a dark pill on a dark blue gradient, or a page with a heading and the
// status text word-wrapped under it ("Renderer Disabled", or the failure
// that ended a connection before its first frame).

#include <QRect>
#include <string>

class QPainter;

namespace velmora::app::stream_window_host {

inline constexpr wchar_t kConnectingText[] = L"正在连接...";
inline constexpr wchar_t kRendererDisabledHeading[] = L"Renderer Disabled";

// An empty heading paints the pill; an empty status text there shows
// "正在连接...".
void DrawStatusOverlay(QPainter& painter, const QRect& client, const std::wstring& status_text,
                       const std::wstring& heading);

// The pill's rectangle for a text of that extent, centred in the client.
QRect StatusPillRect(const QRect& client, int text_width, int text_height);

}  // namespace velmora::app::stream_window_host
