/*
 * Splits text into lines and drops one trailing carriage return from each, so CRLF and LF text
 * give the same lines.
 */
#include "tests/support/text_lines.h"

#include <sstream>

std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}
