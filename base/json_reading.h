#pragma once
// Reading JSON that comes from outside the program (settings files, stream
// configuration files, service replies) without letting it leak a secret into
// an error text or push a number into undefined behaviour.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::app {

// The JSON library's message for a syntax error quotes the text it was
// reading ("; last read: '...'"), which can be a token or a password; this is
// the message without that quote. Other messages come back unchanged.
std::string JsonErrorWithoutQuote(std::string_view message);

// The whole text as one JSON document (exceptions on, comments refused). A
// syntax error throws a nlohmann::json::exception with the library's message
// (code, line and column) but no quote of the text.
nlohmann::json ParseJsonDocument(std::string_view text);

// A JSON number as an integer of the field's width, a fraction cut toward
// zero. Any other type (null included), or a number the field cannot hold,
// throws the library's type error.
std::int64_t JsonToInt64(const nlohmann::json& value);
std::int32_t JsonToInt32(const nlohmann::json& value);

// The same for a member: absent gives `fallback`.
std::int64_t MemberInt64(const nlohmann::json& object, const char* key, std::int64_t fallback = 0);
std::int32_t MemberInt32(const nlohmann::json& object, const char* key, std::int32_t fallback = 0);

}  // namespace velmora::app
