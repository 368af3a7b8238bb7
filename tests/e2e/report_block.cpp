#include "e2e/report_block.h"

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace zarvel::test {
namespace {

using Values = std::map<std::string, std::optional<std::string>, std::less<>>;

const std::string& BlockTemplate() {
  static const std::string text = [] {
    const std::string path = std::string(ZARVEL_TEST_DATA) + "/report/block.txt";
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
  }();
  return text;
}

// `line` with its placeholders filled in; nothing when one of them has no
// value.
std::optional<std::string> FillLine(std::string_view line, const Values& values) {
  std::string filled;
  size_t at = 0;
  for (size_t open; (open = line.find("${", at)) != std::string_view::npos;) {
    size_t close = line.find('}', open);
    if (close == std::string_view::npos) break;
    std::string_view key = line.substr(open + 2, close - open - 2);
    auto value = values.find(key);
    if (value == values.end())
      throw std::runtime_error("unknown field in block.txt: " + std::string(key));
    if (!value->second) return std::nullopt;
    filled.append(line.substr(at, open - at)).append(*value->second);
    at = close + 1;
  }
  filled.append(line.substr(at));
  return filled;
}

}  // namespace

std::string ExpectedReportBlock(const ReportFields& fields) {
  auto info = [&](auto field) -> std::optional<std::string> {
    if (!fields.info) return std::nullopt;
    return field(*fields.info);
  };
  const Values values = {
      {"path", fields.path},
      {"announce", fields.announce},
      {"private", info([](const ReportInfoLines& i) { return i.is_private; })},
      {"name", info([](const ReportInfoLines& i) { return i.name; })},
      {"source", info([](const ReportInfoLines& i) { return i.source; })},
      {"piece_length",
       info([](const ReportInfoLines& i) { return std::to_string(i.piece_length); })},
      {"length", info([](const ReportInfoLines& i) { return std::to_string(i.length); })},
      {"creation_date", fields.creation_date},
      {"comment", fields.comment},
      {"created_by", fields.created_by},
  };
  std::string block;
  std::string_view rest = BlockTemplate();
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(line.size());
    if (std::optional<std::string> filled = FillLine(line, values)) block += *filled;
  }
  return block;
}

}  // namespace zarvel::test
