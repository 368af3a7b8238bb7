// Log lines: "YYYY/MM/DD HH:MM:SS message\n" on standard error, local time,
// no levels, written in one piece.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace zarvel {

/// Returns the log line for `message` at the instant `when`.
std::string FormatLogLine(std::time_t when, std::string_view message);

/// Writes the log line for `message`, stamped with the current local time.
void LogLine(std::string_view message);

/// Joins the pieces of a message; saves a format string for texts that may
/// hold '%' (paths, URLs).
template <class... Pieces>
void LogLine(std::string_view first, Pieces... rest) {
  std::string message(first);
  (message.append(std::string_view{rest}), ...);
  LogLine(std::string_view{message});
}

}  // namespace zarvel
