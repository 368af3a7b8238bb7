#include "platform/error_text.h"

#include <cstring>

namespace zarvel {

std::string DescribeErrno(int err) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be `buffer`.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  std::string description(text != nullptr ? text : "unknown error");
  if (!description.empty() && description[0] >= 'A' && description[0] <= 'Z') {
    description[0] = static_cast<char>(description[0] - 'A' + 'a');
  }
  return description;
}

std::string OpErrorText(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text.push_back(' ');
  text.append(path);
  text.append(": ");
  text.append(DescribeErrno(err));
  return text;
}

}  // namespace zarvel
