/*
 * Decodes, checks and encodes UTF-8, one character at a time. DecodeUtf8At is the judge of what is
 * well formed: it takes the width and the second byte's range from the lead byte's rule, then
 * folds in six bits for each further byte. IsUtf8 repeats that step over a whole text, while
 * AppendUtf8 goes the other way.
 */
#include "platform/utf8.h"

namespace zarvel {

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The accepted range of the second byte depends on the first: this is what
// rules out overlong forms, surrogates and values above U+10FFFF.
struct LeadRule {
  size_t width;
  char32_t initial;
  unsigned char second_low;
  unsigned char second_high;
};

// ASCII is dealt with before the call; 80 to C1 and F5 to FF start no character and give false.
// The narrowed ranges stop wrong values at the second byte: E0 80 would spell a code below U+0800
// in three bytes, and ED A0 would begin the surrogate U+D800.
bool RuleForLead(unsigned char lead, LeadRule& rule) {
  if (lead >= 0xC2 && lead <= 0xDF)
    rule = {2, lead & 0x1Fu, 0x80, 0xBF};
  else if (lead == 0xE0)
    rule = {3, lead & 0x0Fu, 0xA0, 0xBF};
  else if (lead == 0xED)
    rule = {3, lead & 0x0Fu, 0x80, 0x9F};
  else if (lead >= 0xE1 && lead <= 0xEF)
    rule = {3, lead & 0x0Fu, 0x80, 0xBF};
  else if (lead == 0xF0)
    rule = {4, lead & 0x07u, 0x90, 0xBF};
  else if (lead == 0xF4)
    rule = {4, lead & 0x07u, 0x80, 0x8F};
  else if (lead >= 0xF1 && lead <= 0xF3)
    rule = {4, lead & 0x07u, 0x80, 0xBF};
  else
    return false;
  return true;
}

}  // namespace

Utf8Char DecodeUtf8At(std::string_view bytes, size_t pos) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  if (lead < 0x80) return {lead, 1, true};
  LeadRule rule{};
  if (!RuleForLead(lead, rule) || bytes.size() - pos < rule.width) return {};
  const auto second = static_cast<unsigned char>(bytes[pos + 1]);
  if (second < rule.second_low || second > rule.second_high) return {};
  // For E2 82 AC, initial 2 and second 82 give 0x82, then AC gives (0x82 << 6) | 0x2C = 0x20AC.
  char32_t code = (rule.initial << 6) | (second & 0x3Fu);
  for (size_t i = 2; i < rule.width; ++i) {
    const auto next = static_cast<unsigned char>(bytes[pos + i]);
    if (!IsContinuation(next)) return {};
    code = (code << 6) | (next & 0x3Fu);
  }
  return {code, rule.width, true};
}

bool IsUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Char c = DecodeUtf8At(text, pos);
    if (!c.valid) return false;
    pos += c.width;
  }
  return true;
}

// Each branch is the shortest form for its range: 0xE9 is below 0x800 and becomes C3 A9.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace zarvel
