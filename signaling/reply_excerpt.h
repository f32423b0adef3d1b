#pragma once
// A reply body as an error text may carry it: the controller session shows
// the text and the log keeps it, and a booking reply can be a whole HTML page
// or hold the very tokens it was asked for.

#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::size_t kReplyExcerptBytes = 160;

// One line (every run of blanks and control characters becomes one blank,
// none at the ends), with anything that looks like a secret replaced by
// "***": the value of a member or parameter whose name says token, secret,
// password, credential or authorization, what follows "Bearer ", and long
// runs of token characters that mix letters and digits the way generated
// keys do. Cut to kReplyExcerptBytes (at a UTF-8 boundary) with "..." after.
std::string ReplyExcerpt(std::string_view body);

}  // namespace velmora
