#include "signaling/reply_excerpt.h"

#include <array>

namespace velmora {
namespace {

constexpr std::string_view kMask = "***";
constexpr std::size_t kLongRun = 24;

bool IsBlank(unsigned char c) { return c <= 0x20 || c == 0x7F; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLowerLetter(char c) { return c >= 'a' && c <= 'z'; }
bool IsHexLetter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters of generated keys: base64 (also URL-safe), JWT segments, hex.
bool IsTokenCharacter(char c) {
  return IsDigit(c) || IsUpper(c) || IsLowerLetter(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
         c == '+' || c == '/' || c == '=';
}

bool IsNameCharacter(char c) { return IsDigit(c) || IsUpper(c) || IsLowerLetter(c) || c == '_' || c == '-'; }

std::string OneLine(std::string_view body) {
  std::string line;
  bool blank = false;
  for (char c : body) {
    if (IsBlank(static_cast<unsigned char>(c))) {
      blank = !line.empty();
      continue;
    }
    if (blank) line += ' ';
    blank = false;
    line += c;
  }
  return line;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool NamesASecret(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kWords = {"token", "secret", "password", "credential",
                                                             "authorization"};
  std::string lower;
  for (char c : name) lower += Lower(c);
  for (std::string_view word : kWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// Where the value that starts at `pos` ends: at its closing quote when it
// is quoted, else at a blank or a separator; an authorization scheme word
// ("Bearer abc") takes the word after it along.
std::size_t ValueEnd(const std::string& text, std::size_t pos, char quote) {
  auto word_end = [&](std::size_t from) {
    constexpr std::string_view kSeparators = " ,;&}]<>\"'";
    while (from < text.size() && kSeparators.find(text[from]) == std::string_view::npos) ++from;
    return from;
  };
  if (quote != '\0') {
    const std::size_t closing = text.find(quote, pos);
    return closing == std::string::npos ? text.size() : closing;
  }
  std::size_t end = word_end(pos);
  const std::string_view word(text.data() + pos, end - pos);
  if ((EqualsIgnoringCase(word, "bearer") || EqualsIgnoringCase(word, "basic")) && end < text.size() &&
      text[end] == ' ') {
    end = word_end(end + 1);
  }
  return end;
}

// Copies `text`, handing each maximal run of characters that `in_run`
// accepts to `on_run(run, run_end, out)`, which appends what stands for it
// and returns where copying goes on (at or after the run's end).
template <typename InRun, typename OnRun>
std::string RewriteRuns(const std::string& text, InRun in_run, OnRun on_run) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!in_run(text[pos])) {
      out += text[pos++];
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && in_run(text[end])) ++end;
    pos = on_run(std::string_view(text.data() + pos, end - pos), end, out);
  }
  return out;
}

// `"name": "value"`, `name=value` and `Bearer value`, where the name says
// it holds a secret: the value goes.
std::string MaskNamedValues(const std::string& text) {
  return RewriteRuns(text, IsNameCharacter, [&](std::string_view name, std::size_t pos, std::string& out) {
    out.append(name);
    std::size_t value = pos;
    char quote = '\0';
    if (EqualsIgnoringCase(name, "bearer") && value < text.size() && text[value] == ' ') {
      ++value;
    } else if (NamesASecret(name)) {
      if (value < text.size() && (text[value] == '"' || text[value] == '\'')) ++value;
      while (value < text.size() && text[value] == ' ') ++value;
      if (value >= text.size() || (text[value] != ':' && text[value] != '=')) return pos;
      ++value;
      while (value < text.size() && text[value] == ' ') ++value;
      if (value < text.size() && (text[value] == '"' || text[value] == '\'')) quote = text[value++];
    } else {
      return pos;
    }
    const std::size_t value_end = ValueEnd(text, value, quote);
    if (value_end == value) return pos;
    out.append(text, pos, value - pos);
    out.append(kMask);
    return value_end;
  });
}

// Generated keys mix upper case, lower case and digits, or are long hex.
bool LooksGenerated(std::string_view run) {
  if (run.size() < kLongRun) return false;
  bool upper = false, lower = false, digit = false, all_hex = true;
  for (char c : run) {
    upper = upper || IsUpper(c);
    lower = lower || IsLowerLetter(c);
    digit = digit || IsDigit(c);
    all_hex = all_hex && (IsDigit(c) || IsHexLetter(c));
  }
  return (upper && lower && digit) || (all_hex && digit);
}

std::string MaskGeneratedRuns(const std::string& text) {
  return RewriteRuns(text, IsTokenCharacter, [](std::string_view run, std::size_t end, std::string& out) {
    out.append(LooksGenerated(run) ? kMask : run);
    return end;
  });
}

// Never splits a UTF-8 sequence.
std::string CutAt(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text + "...";
}

}  // namespace

std::string ReplyExcerpt(std::string_view body) {
  return CutAt(MaskGeneratedRuns(MaskNamedValues(OneLine(body))), kReplyExcerptBytes);
}

}  // namespace velmora
